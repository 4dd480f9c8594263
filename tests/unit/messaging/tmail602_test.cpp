// The wrapper over the mail-gateway library: which library it uses, its
// settings, and what reaches the library.
#include "messaging/tmail602.h"

#include <gtest/gtest.h>

#include "core/profile_file.h"
#include "support/fake_mail_library.h"
#include "support/recording_mail_host.h"
#include "support/temp_dir.h"

namespace norva {
namespace {

using test::FakeMailLibrary;

// The entry points the wrapper needs from the library. The first test drops each one in turn, and
// a single missing name makes the whole library unusable. A name not in this list, such as the one
// the report test drops, is optional.
const char* const kNames[] = {
    "RychlyTestZmenVeSchrankach", "NactiZmenyVeSchrance", "PotvrdPreneseniZmenVeSchrance",
    "NactiZmenyVeSchrankach", "PotvrdPreneseniZmenVeSchrankach", "PosliStavovouZpravu",
    "InicializaceZ4Komunikace", "DeInicializaceZ4Komunikace", "SetDebugLevel", "ZastavAkci"};

// Builds one wrapper over a fake library and reads its settings from an INI file written to a
// temporary folder.
struct Wrapper {
  explicit Wrapper(const std::string& ini = "", std::set<std::string> missing = {},
                   TMail602::FolderCheck check = {}, const std::string& dataDir = "/var/tmp") {
    // The raw pointer is taken before ownership moves into the TMail602, because the moved-from
    // unique_ptr is empty afterwards. lib stays valid as long as mail lives.
    auto library = std::make_unique<FakeMailLibrary>();
    lib = library.get();
    // The fake reports the names listed here as absent, which is how a library lacking entry
    // points is simulated.
    lib->missing = std::move(missing);
    mail = std::make_unique<TMail602>(std::move(library), dataDir, std::move(check));
    // The host is attached before ReadSettings, which fetches the default trap texts through it
    // (see the test of missing sections).
    mail->Attach(host);
    dir.write("NAgent.INI", ini);
    mail->ReadSettings(ProfileFile(dir.file("NAgent.INI")));
  }
  // Members are built in declaration order, so dir and host exist when the constructor body uses
  // them. mail, declared last, is destroyed first, before the host it is attached to.
  test::TempDir dir;
  test::RecordingMailHost host;
  FakeMailLibrary* lib;
  std::unique_ptr<TMail602> mail;
};

// With an unusable wrapper nothing reaches the library, and SendMessage reports -1. A null library
// is unusable too, and Initialize does not change that.
TEST(TMail602, ALibraryLackingAnyOneNameIsNotUsedAtAll) {
  for (const char* name : kNames) {
    Wrapper w("", {name});
    EXPECT_FALSE(w.mail->Usable()) << name;
    w.mail->Initialize();
    w.mail->SendTrap(1);
    EXPECT_EQ(w.mail->SendMessage("a", 'I', "s", "t", 49), -1);
    w.mail->StopAction();
    w.mail->Deinitialize();
    EXPECT_TRUE(w.lib->calls.empty()) << name;
  }
  TMail602 none(nullptr, "/tmp");
  EXPECT_FALSE(none.Usable());
  none.Initialize();
  EXPECT_FALSE(none.Usable());
}

// Only a [Set] section is present, so every setting takes its default: empty paths and password,
// the data directory "/var/tmp" as work directory, and debug level 0.
TEST(TMail602, WithoutItsSectionsTheLibraryStartsWithEmptyValuesAndTheTemporaryFolder) {
  Wrapper w("[Set]\nLang=Eng\n");
  ASSERT_TRUE(w.mail->Usable());
  EXPECT_TRUE(w.mail->FullReadPending);
  w.mail->Initialize();
  EXPECT_TRUE(w.mail->Usable());
  // The debug level is set before initialising, and these two are the only calls Initialize makes.
  EXPECT_EQ(w.lib->calls, (std::vector<std::string>{"SetDebugLevel", "InicializaceZ4Komunikace"}));
  EXPECT_EQ(w.lib->debugLevel, 0);
  EXPECT_EQ(w.lib->initArgs, (std::vector<std::string>{"", "", "/var/tmp", ""}));
  // The trap texts' defaults, fetched so that the language file opens and closes.
  EXPECT_EQ(w.host.fileTexts, (std::vector<int>{200, 299}));
  EXPECT_EQ(w.mail->TrapTextOn, "[200]");
  EXPECT_EQ(w.mail->TrapTextOff, "[299]");
  // Without a TypAdresyPrijemce key the address type is 0, the same value an unset type reads back
  // as in the round-trip test.
  EXPECT_EQ(w.mail->TrapAddressType, 0);
}

TEST(TMail602, ReadsItsKeys) {
  const std::string long120(120, 'x');
  Wrapper w("[M602]\nCestaKeKonfiguraciMail602=/etc/agentz4.ini\nUzivatel=agent\n"
            "CestaKPracovnimuAdresari=/var/lib/norva\nDebug=10\n"
            "[Trapy]\nAdresaPrijemce=ops@example.com\nTypAdresyPrijemce=Internet\n"
            "Subject=" + long120 + "\nZpravaComOn=\nZpravaComOff=down\n");
  EXPECT_EQ(w.mail->ConfigPath, "/etc/agentz4.ini");
  EXPECT_EQ(w.mail->UserName, "agent");
  EXPECT_EQ(w.mail->WorkDir, "/var/lib/norva");
  // Debug is read as hexadecimal, so "10" gives 16.
  EXPECT_EQ(w.mail->DebugLevel, 16);
  EXPECT_EQ(w.mail->TrapRecipient, "ops@example.com");
  // The type keeps a single character, so "Internet" reads as 'I'.
  EXPECT_EQ(w.mail->TrapAddressType, 'I');
  // The 120-character value is cut to 100 characters.
  EXPECT_EQ(w.mail->TrapSubject, std::string(100, 'x'));  // cut to its member
  // A present but empty key overrides the default, whereas a missing key gives "[200]" as in the
  // previous test.
  EXPECT_EQ(w.mail->TrapTextOn, "");  // present and empty: no default
  EXPECT_EQ(w.mail->TrapTextOff, "down");
}

TEST(TMail602, PathsReachTheLibraryInTheFileSystemsSpelling) {
  {
    // The settings hold Windows-1250 ("po\x9Ata" is "pošta"); the library opens UTF-8 names.
    Wrapper w(
        "[M602]\nCestaKeKonfiguraciMail602=/etc/po\x9Ata.ini\nUzivatel=\x9A"
        "ef\n"
        "CestaKPracovnimuAdresari=/srv/po\x9Ata\n");
    w.mail->Initialize();
    EXPECT_EQ(w.lib->initArgs, (std::vector<std::string>{"/etc/po\xC5\xA1ta.ini",
                                                         "\x9A"
                                                         "ef",
                                                         "/srv/po\xC5\xA1ta", ""}))
        << "only the paths are converted";
  }
  // The data directory is a text of the agent's, like the settings.
  Wrapper w("", {}, {}, "/var/tmp/\xE8");
  EXPECT_EQ(w.mail->WorkDir, "/var/tmp/\xE8");
  w.mail->Initialize();
  EXPECT_EQ(w.lib->initArgs.at(2), "/var/tmp/\xC4\x8D");
}

// Only hex digits that fit a signed 32-bit value are accepted. "7FFFFFFF" is the largest,
// "123456789" exceeds it, and a sign, a stray letter or an empty text each give 0.
TEST(TMail602, DebugLevelIsHexadecimalAndAnythingElseIsZero) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"10", 16}, {"ff", 255}, {"7FFFFFFF", 0x7FFFFFFF}, {"0", 0}, {"", 0}, {"1g", 0}, {"-1", 0},
      {"123456789", 0}};
  for (const auto& [text, level] : cases) EXPECT_EQ(parseDebugLevel(text), level) << text;
}

TEST(TMail602, WrittenSettingsReadBackTheSameAndDebugIsNeverWritten) {
  // The hand-written Debug=1F must survive both writes, since neither writer touches the Debug
  // key.
  Wrapper w("[M602]\nDebug=1F\n");
  w.mail->ConfigPath = "/etc/z4.ini";
  w.mail->WorkDir = "/srv/work";
  w.mail->UserName = "us\xE8r";
  // The password mixes a Windows-1250 byte with space, '=', ';' and '#', so the round trip shows
  // they survive the form the password is stored in.
  w.mail->Password = "P\xE1ss w=rd;#9";
  w.mail->TrapRecipient = "+420777111222";
  w.mail->TrapAddressType = 'Q';
  w.mail->TrapSubject = "PBX";
  w.mail->TrapTextOn = "up";
  w.mail->TrapTextOff = "down";
  ProfileFile file(w.dir.file("NAgent.INI"));
  ASSERT_TRUE(w.mail->WriteMailSettings(file));
  ASSERT_TRUE(w.mail->WriteTrapSettings(file));
  const std::string written = w.dir.read("NAgent.INI");
  EXPECT_EQ(written.find("P\xE1ss"), std::string::npos) << "the password is not stored in clear";

  // A fresh wrapper reads the written file as its INI, so every field below goes through the same
  // ReadSettings as at start-up.
  Wrapper again(written);
  EXPECT_EQ(again.mail->Password, "P\xE1ss w=rd;#9");
  EXPECT_EQ(again.mail->UserName, "us\xE8r");
  EXPECT_EQ(again.mail->ConfigPath, "/etc/z4.ini");
  EXPECT_EQ(again.mail->WorkDir, "/srv/work");
  EXPECT_EQ(again.mail->TrapAddressType, 'Q');
  EXPECT_EQ(again.mail->TrapTextOn, "up");
  EXPECT_EQ(again.mail->TrapTextOff, "down");
  EXPECT_EQ(again.mail->DebugLevel, 0x1F);  // still the hand-written line

  // An unset type must round-trip too: whatever WriteTrapSettings stores for 0 reads back as 0.
  w.mail->TrapAddressType = 0;
  ASSERT_TRUE(w.mail->WriteTrapSettings(file));
  Wrapper none(w.dir.read("NAgent.INI"));
  EXPECT_EQ(none.mail->TrapAddressType, 0);
}

// Relative paths are joined to the data directory "/var/tmp", and absolute ones pass as they are.
// An empty configuration path stays empty, while an empty work directory becomes the data
// directory itself.
TEST(TMail602, RelativePathsOfItsSettingsAreInTheDataDirectory) {
  struct Case {
    const char* m602;
    std::vector<std::string> initArgs;  // configuration, user, work directory, password
  } cases[] = {
      {"", {"", "", "/var/tmp", ""}},
      {"CestaKeKonfiguraciMail602=agentz4.ini\nCestaKPracovnimuAdresari=mail\n",
       {"/var/tmp/agentz4.ini", "", "/var/tmp/mail", ""}},
      {"CestaKeKonfiguraciMail602=/etc/z4.ini\nCestaKPracovnimuAdresari=/srv/mail\n",
       {"/etc/z4.ini", "", "/srv/mail", ""}},
  };
  for (const Case& c : cases) {
    Wrapper w(std::string("[M602]\n") + c.m602);
    w.mail->Initialize();
    EXPECT_TRUE(w.mail->Usable()) << c.m602;
    EXPECT_EQ(w.lib->initArgs, c.initArgs) << c.m602;
  }
}

// The check is called with the work directory and its "agentz4" folder. A non-empty answer stops
// Initialize before any library call, SetDebugLevel included, and becomes the failure reason.
TEST(TMail602, AWorkDirectoryOthersMayWriteInIsRefusedBeforeTheLibrarySeesIt) {
  // The work directory itself, or the library's folder in it.
  for (const std::string bad : {"/var/tmp/mail", "/var/tmp/mail/agentz4"}) {
    std::vector<std::string> checked;
    Wrapper w("[M602]\nCestaKPracovnimuAdresari=mail\n", {}, [&](const std::string& folder) {
      checked.push_back(folder);
      return folder == bad ? folder + " is writable by other users" : std::string();
    });
    w.mail->Initialize();
    EXPECT_FALSE(w.mail->Usable()) << bad;
    EXPECT_EQ(w.mail->failureReason(), bad + " is writable by other users");
    EXPECT_TRUE(w.lib->calls.empty()) << bad;
    // When the work directory itself is refused, it is the last folder checked, so checking stops
    // at the first refusal.
    EXPECT_EQ(checked.back(), bad);
  }
  // A check that accepts every folder leaves the wrapper usable with an empty failure reason.
  Wrapper fine("", {}, [](const std::string&) { return std::string(); });
  fine.mail->Initialize();
  EXPECT_TRUE(fine.mail->Usable());
  EXPECT_EQ(fine.mail->failureReason(), "");
}

TEST(TMail602, AFailedInitialisationTurnsMessagingOff) {
  Wrapper w;
  // An initialisation result of 7 marks the wrapper unusable, and every later call stops short of
  // the library.
  w.lib->initResult = 7;
  w.mail->Initialize();
  EXPECT_FALSE(w.mail->Usable());
  // Clearing leaves only the calls made after the failed initialisation.
  w.lib->calls.clear();
  w.mail->SendTrap(1);
  w.mail->StopAction();
  w.mail->Deinitialize();
  EXPECT_TRUE(w.lib->calls.empty());
}

TEST(TMail602, TrapsGoToTheirRecipientWithFlagOneAndOnlyAcceptedOnesAreLogged) {
  Wrapper w("[Trapy]\nAdresaPrijemce=ops@example.com\nTypAdresyPrijemce=I\nSubject=PBX\n"
            "ZpravaComOn=\nZpravaComOff=link down\n");
  w.mail->Initialize();
  // Kind 1 sends the ZpravaComOff text, "link down", with flag 1.
  w.mail->SendTrap(1);
  w.mail->SendTrap(2);  // no restore text: skipped
  w.mail->SendTrap(3);  // no such kind
  ASSERT_EQ(w.lib->sent.size(), 1u);
  EXPECT_EQ(w.lib->sent[0].recipient, "ops@example.com");
  EXPECT_EQ(w.lib->sent[0].type, 'I');
  EXPECT_EQ(w.lib->sent[0].subject, "PBX");
  EXPECT_EQ(w.lib->sent[0].text, "link down");
  EXPECT_EQ(w.lib->sent[0].flag, 1);
  // Accepted sends are logged as "Mail <recipient> > <text>".
  EXPECT_EQ(w.host.lines, (std::vector<std::string>{"Mail ops@example.com > link down"}));

  w.lib->sendResult = 1;  // refused
  // A refused send still reaches the library but adds no log line.
  w.mail->SendTrap(1);
  EXPECT_EQ(w.lib->sent.size(), 2u);
  EXPECT_EQ(w.host.lines.size(), 1u);
}

TEST(TMail602, TheLibrarysReportsReachTheLogAndTheirCollectionIsOptional) {
  Wrapper w;
  w.mail->Initialize();
  w.lib->reports = {{agentz4::kReportFailure, "SMTP login refused: 535 no"},
                    {agentz4::kReportMended, "Mail delivery works again"},
                    {agentz4::kReportNote, "Maildir /m is not there (yet)"}};
  // Each report kind gets its own prefix: "!Err " for failures, "-OK- " for mended faults and
  // "Mail " for notes.
  w.mail->TakeReports();
  EXPECT_EQ(w.host.lines, (std::vector<std::string>{"!Err SMTP login refused: 535 no",
                                                    "-OK- Mail delivery works again",
                                                    "Mail Maildir /m is not there (yet)"}));
  // What the library tells while it stops still reaches the log.
  w.lib->reports = {{agentz4::kReportFailure, "last words"}};
  // StopAction collects reports as well, so what the library says while stopping is logged.
  w.mail->StopAction();
  EXPECT_EQ(w.host.lines.back(), "!Err last words");

  // Without PrevezmiHlaseni, which is not among the required names, the wrapper stays usable but
  // never collects reports.
  Wrapper older("", {"PrevezmiHlaseni"});
  older.mail->Initialize();
  EXPECT_TRUE(older.mail->Usable());
  older.lib->reports = {{agentz4::kReportFailure, "never asked for"}};
  older.mail->TakeReports();
  EXPECT_TRUE(older.host.lines.empty());
}

TEST(TMail602, StopAndDeinitialiseReachTheLibrary) {
  Wrapper w;
  w.mail->Initialize();
  w.mail->StopAction();
  w.mail->Deinitialize();
  // ZastavAkci reaches the library just before DeInicializaceZ4Komunikace, and the
  // deinitialisation is the last call.
  EXPECT_EQ(w.lib->calls.back(), "DeInicializaceZ4Komunikace");
  EXPECT_EQ(w.lib->calls[w.lib->calls.size() - 2], "ZastavAkci");
}

}  // namespace
}  // namespace norva
