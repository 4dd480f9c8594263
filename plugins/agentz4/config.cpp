/*
 * Reads the INI file into a LibraryConfig, starting from the struct defaults and changing only the
 * keys that are present. Numeric settings are clamped, and each section whose name begins with
 * "mailbox" in any case adds one mailbox. Loading fails with a message when the file cannot be
 * read, a mailbox has no Maildir, or Server or From is missing. `out` is replaced only on success,
 * so a failed load leaves the caller's earlier configuration as it was.
 */
#include "config.h"

#include <algorithm>

#include "ini_file.h"

namespace agentz4 {

bool loadConfig(const std::string& path, LibraryConfig& out, std::string& error) {
  IniFile ini;
  if (path.empty() || !ini.load(path)) {
    error = "cannot read the configuration file '" + path + "'";
    return false;
  }
  LibraryConfig c;
  c.smtp.url = ini.get("Smtp", "Server");
  c.smtp.from = ini.get("Smtp", "From");
  c.smtp.startTls = ini.getInt("Smtp", "StartTls", 0) != 0;
  // Timeout and RetryFirst are kept at one second or more; when the key is absent, the struct
  // default is used.
  c.smtp.timeoutSeconds = std::max(1, ini.getInt("Smtp", "Timeout", c.smtp.timeoutSeconds));
  c.smtp.retryFirstSeconds = std::max(1, ini.getInt("Smtp", "RetryFirst", c.smtp.retryFirstSeconds));
  // RetryMax never drops below RetryFirst: RetryFirst 10 with RetryMax 3 gives 10.
  c.smtp.retryMaxSeconds =
      std::max(c.smtp.retryFirstSeconds, ini.getInt("Smtp", "RetryMax", c.smtp.retryMaxSeconds));
  c.smtp.maxAgeDays = ini.getInt("Smtp", "MaxAge", c.smtp.maxAgeDays);
  // A MaxAge of zero or less falls back to the default instead of failing every message at once.
  if (c.smtp.maxAgeDays < 1) c.smtp.maxAgeDays = SmtpConfig().maxAgeDays;
  c.smtp.caFile = ini.get("Smtp", "CaFile");
  // Either list, when given, replaces its default whole.
  if (!ini.get("Types", "Voice").empty()) c.types.voice = typePatterns(ini.get("Types", "Voice"));
  if (!ini.get("Types", "Fax").empty()) c.types.fax = typePatterns(ini.get("Types", "Fax"));
  for (const char type : {'I', 'Q', 'F', 'V', 'L', 'Z'}) {
    const std::string t = ini.get("Routes", std::string(1, type));
    if (!t.empty()) c.routes[type] = t;
  }
  for (const std::string& section : ini.sections()) {
    const std::string lower = lowerAscii(section);
    if (lower.rfind("mailbox", 0) != 0) continue;
    MailboxConfig m;
    // The rest of the section name, trimmed, is the default Name: "Mailbox Sales" becomes "Sales".
    m.name = ini.get(section, "Name", trim(section.substr(7)));
    m.number = ini.get(section, "Number");
    m.maildir = ini.get(section, "Maildir");
    while (m.maildir.size() > 1 && m.maildir.back() == '/') m.maildir.pop_back();
    if (m.maildir.empty() || m.maildir.find('\n') != std::string::npos) {
      error = "mailbox '" + section + "' has no Maildir";
      return false;
    }
    c.mailboxes.push_back(std::move(m));
  }
  if (c.smtp.url.empty() || c.smtp.from.empty()) {
    error = "section Smtp needs Server and From";
    return false;
  }
  out = std::move(c);
  return true;
}

}  // namespace agentz4
