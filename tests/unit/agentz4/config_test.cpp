// The library's configuration file: comments where people put them, and the
// example the README gives, copied as it stands.
#include "config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ini_file.h"
#include "support/temp_dir.h"

namespace agentz4 {
namespace {

TEST(IniFile, CommentsAfterValuesAndSectionsAreComments) {
  norva::test::TempDir dir;
  dir.write("a.ini",
            "[Smtp]   ; the server\n"
            "Plain=smtp://host:25   ; a comment\n"
            "Tab=value\t# another\n"
            "Glued=a;b#c\n"
            "Quoted=\"pass ; word # kept\"   ; comment\n"
            "OnlyComment=   ; nothing here\n"
            "Empty=\n"
            "  ; a comment line\n"
            "# another one\n"
            "[Mailbox Jan Novak]\t# his box\n"
            "Number=21 ; the line\n");
  IniFile ini;
  ASSERT_TRUE(ini.load(dir.file("a.ini")));
  const std::pair<const char*, const char*> smtp[] = {
      {"Plain", "smtp://host:25"},      {"Tab", "value"},    {"Glued", "a;b#c"},
      {"Quoted", "pass ; word # kept"}, {"OnlyComment", ""}, {"Empty", ""},
  };
  for (const auto& [key, value] : smtp) EXPECT_EQ(ini.get("smtp", key, "missing"), value) << key;
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Smtp", "Mailbox Jan Novak"}));
  EXPECT_EQ(ini.get("Mailbox Jan Novak", "Number"), "21");
}

// The indented block of the README that begins with "[Smtp]".
std::string readmeExample() {
  std::ifstream in(std::string(NORVA_SOURCE_DIR) + "/README.md");
  std::string line, block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == "    [Smtp]") inside = true;
    if (!inside) continue;
    if (!line.empty() && line.rfind("    ", 0) != 0) break;
    block += (line.empty() ? line : line.substr(4)) + "\n";
  }
  return block;
}

TEST(LibraryConfig, TheReadmesExampleWorksAsItStands) {
  const std::string example = readmeExample();
  ASSERT_NE(example.find("[Mailbox"), std::string::npos) << "no example found in README.md";
  norva::test::TempDir dir;
  dir.write("agentz4.ini", example);
  LibraryConfig c;
  std::string error;
  ASSERT_TRUE(loadConfig(dir.file("agentz4.ini"), c, error)) << error;
  EXPECT_EQ(c.smtp.url, "smtp://mail.example.com:25");
  EXPECT_EQ(c.smtp.from, "pbx-agent@example.com");
  EXPECT_FALSE(c.smtp.startTls);
  EXPECT_EQ(c.smtp.caFile, "");
  EXPECT_EQ(c.smtp.timeoutSeconds, 30);
  EXPECT_EQ(c.smtp.retryFirstSeconds, 5);
  EXPECT_EQ(c.smtp.retryMaxSeconds, 300);
  EXPECT_EQ(c.smtp.maxAgeDays, 5);
  EXPECT_EQ(c.routes, (std::map<char, std::string>{{'Q', "%s@sms.example.com"},
                                                   {'F', "%s@fax.example.com"}}));
  EXPECT_EQ(c.types.voice, TypeRules().voice);
  EXPECT_EQ(c.types.fax, TypeRules().fax);
  ASSERT_EQ(c.mailboxes.size(), 1u);
  EXPECT_EQ(c.mailboxes[0].name, "Novak");
  EXPECT_EQ(c.mailboxes[0].number, "21");
  EXPECT_EQ(c.mailboxes[0].maildir, "/home/novak/Maildir");
}

TEST(LibraryConfig, ValuesOutOfRangeGiveTheirDefaults) {
  norva::test::TempDir dir;
  dir.write("a.ini",
            "[Smtp]\nServer=smtp://h\nFrom=a@b\nMaxAge=0\nRetryFirst=-3\n"
            "[Types]\nFax=application/pdf image/tiff\n");
  LibraryConfig c;
  std::string error;
  ASSERT_TRUE(loadConfig(dir.file("a.ini"), c, error)) << error;
  EXPECT_EQ(c.smtp.maxAgeDays, 5);
  EXPECT_EQ(c.smtp.retryFirstSeconds, 1);
  EXPECT_EQ(c.types.fax, (std::vector<std::string>{"application/pdf", "image/tiff"}));
  EXPECT_EQ(c.types.voice, TypeRules().voice);
}

}  // namespace
}  // namespace agentz4
