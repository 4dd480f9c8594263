/*
 * Runs private Postfix and Dovecot instances for tests and talks to them. The constructor only
 * picks five distinct loopback ports. start() writes both configurations into the temporary
 * folder, makes a certificate with openssl, launches Dovecot, runs postfix check and launches the
 * Postfix master, then waits until every port accepts a connection. The port getters work before
 * start(), but nothing listens until it returns true. deliver() speaks SMTP to the relay port,
 * messages() and waitForMessage() read the Maildir files, and ImapClient drives IMAP over a
 * LineClient with numbered tags; error_ holds the reason for the last failure.
 */
#include "support/mail_servers.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/line_client.h"
#include "support/tcp_client.h"

namespace norva::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Absolute paths of the binaries, because Process starts programs with execv, which does no PATH
// search; unavailable() checks that each one is executable.
constexpr const char* kPostfix = "/usr/sbin/postfix";
constexpr const char* kPostfixMaster = "/usr/lib/postfix/sbin/master";
constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr const char* kOpenssl = "/usr/bin/openssl";
// The owner of the Maildirs, for Postfix's deliveries and Dovecot's reads.
constexpr const char* kMailUser = "nobody";

// A file that cannot be opened reads as an empty string, so logs() still works when a server never
// wrote its log.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// True only when the program exits with status 0 within 60 seconds; a time-out gives nullopt,
// which compares unequal to 0. `out` gets the program's stderr in every case, for the caller's
// error message.
bool runToEnd(const std::string& program, const std::vector<std::string>& args, std::string& out) {
  Process p(program, args);
  const auto status = p.wait(60s);
  out = p.stderrText();
  return status == std::optional<int>(0);
}

// Puts a CR before each LF that lacks one and leaves CRLF pairs alone, so "a\nb\r\n" becomes
// "a\r\nb\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

// Checks root first, then each executable, then each account, and returns the first reason found;
// an empty string means all are present.
std::string MailServers::unavailable() {
  if (::geteuid() != 0) return "Postfix and Dovecot need root to start (their daemons change users)";
  for (const char* program : {kPostfix, kPostfixMaster, kDovecot, kOpenssl}) {
    if (::access(program, X_OK) != 0) {
      return std::string(program) + " is not installed (scripts/setup test installs it)";
    }
  }
  for (const char* user : {"postfix", "dovecot", "dovenull", kMailUser}) {
    if (::getpwnam(user) == nullptr) return std::string("no user ") + user + " (made by the packages)";
  }
  return {};
}

MailServers::MailServers(std::vector<std::string> users) : users_(std::move(users)) {
  // Postfix and Dovecot run as their own users and must reach the folder.
  ::chmod(dir_.path().c_str(), 0755);
  std::vector<int> ports;
  // freeTcpPort may hand back a port already chosen, so duplicates are skipped until five distinct
  // ones are held.
  while (ports.size() < 5) {
    const int p = freeTcpPort();
    if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
  }
  // The roles are fixed by position; auth_ is used only inside the configuration, as Dovecot's
  // auth listener that Postfix uses for SASL.
  submission_ = ports[0];
  tls_ = ports[1];
  relay_ = ports[2];
  imap_ = ports[3];
  auth_ = ports[4];
}

MailServers::~MailServers() { stop(); }

void MailServers::writeConfiguration() {
  const std::string d = dir_.path();
  for (const char* sub : {"postfix", "queue", "data", "mail", "dovecot/run", "dovecot/state"}) {
    fs::create_directories(d + "/" + sub);
  }
  // getpwnam's record is overwritten by the next call: the numbers are copied.
  const passwd* pw = ::getpwnam("postfix");
  // Dereferenced without a null check; the precondition is that unavailable() found both accounts.
  const uid_t postfixUid = pw->pw_uid;
  const gid_t postfixGid = pw->pw_gid;
  pw = ::getpwnam(kMailUser);
  const uid_t mailUid = pw->pw_uid;
  const gid_t mailGid = pw->pw_gid;
  const std::string uid = std::to_string(mailUid), gid = std::to_string(mailGid);
  // A failed chown is recorded in error_, but the files are still written; start() checks error_
  // as soon as this returns.
  if (::chown(dir_.file("data").c_str(), postfixUid, postfixGid) != 0 ||
      ::chown(dir_.file("mail").c_str(), mailUid, mailGid) != 0) {
    error_ = "cannot hand the folders to the servers' users";
  }
  std::string mailboxes;
  for (const std::string& u : users_) mailboxes += u + "@example.test " + u + "/\n";
  dir_.write("postfix/mailboxes", mailboxes);
  // Queue retries within seconds, should a delivery be put off.
  dir_.write("postfix/main.cf",
             "compatibility_level = 3.6\n"
             "queue_directory = " + d + "/queue\n"
             "data_directory = " + d + "/data\n"
             "meta_directory = /etc/postfix\n"
             "mail_owner = postfix\n"
             "setgid_group = postdrop\n"
             "inet_interfaces = 127.0.0.1\n"
             "inet_protocols = ipv4\n"
             "myhostname = mail.example.test\n"
             "mydomain = example.test\n"
             "myorigin = example.test\n"
             "mydestination =\n"
             "mynetworks = 127.0.0.0/8\n"
             "relayhost =\n"
             "local_transport = error:no local delivery here\n"
             "alias_maps =\n"
             "alias_database =\n"
             "virtual_mailbox_domains = example.test\n"
             "virtual_mailbox_base = " + d + "/mail\n"
             "virtual_mailbox_maps = texthash:" + d + "/postfix/mailboxes\n"
             "virtual_uid_maps = static:" + uid + "\n"
             "virtual_gid_maps = static:" + gid + "\n"
             "smtpd_sasl_type = dovecot\n"
             "smtpd_sasl_path = inet:127.0.0.1:" + std::to_string(auth_) + "\n"
             "maillog_file_prefixes = " + d + "\n"
             "maillog_file = " + d + "/postfix.log\n"
             "smtputf8_enable = no\n"
             "biff = no\n"
             "queue_run_delay = 1s\n"
             "minimal_backoff_time = 1s\n"
             "maximal_backoff_time = 2s\n");
  // Three smtpd listeners, each bound to its own loopback port. Submission needs a SASL login, tls
  // refuses mail until STARTTLS, and relay adds no restrictions of its own. The remaining lines
  // are the internal services the master runs for queueing and delivery.
  const std::string p = "127.0.0.1:";
  dir_.write("postfix/master.cf",
             p + std::to_string(submission_) +
                 " inet n - n - - smtpd -o smtpd_sasl_auth_enable=yes"
                 " -o smtpd_recipient_restrictions=permit_sasl_authenticated,reject\n" +
                 p + std::to_string(tls_) +
                 " inet n - n - - smtpd -o smtpd_tls_security_level=encrypt"
                 " -o smtpd_tls_cert_file=" + d + "/cert.pem -o smtpd_tls_key_file=" + d +
                 "/key.pem\n" +
                 p + std::to_string(relay_) + " inet n - n - - smtpd\n" +
                 "cleanup unix n - n - 0 cleanup\n"
                 "qmgr unix n - n 300 1 qmgr\n"
                 "tlsmgr unix - - n 1000? 1 tlsmgr\n"
                 "rewrite unix - - n - - trivial-rewrite\n"
                 "bounce unix - - n - 0 bounce\n"
                 "defer unix - - n - 0 bounce\n"
                 "trace unix - - n - 0 bounce\n"
                 "verify unix - - n - 1 verify\n"
                 "flush unix n - n 1000? 0 flush\n"
                 "proxymap unix - - n - - proxymap\n"
                 "smtp unix - - n - - smtp\n"
                 "relay unix - - n - - smtp\n"
                 "showq unix n - n - - showq\n"
                 "error unix - - n - - error\n"
                 "retry unix - - n - - error\n"
                 "discard unix - - n - - discard\n"
                 "virtual unix - n n - - virtual\n"
                 "anvil unix - - n - 1 anvil\n"
                 "scache unix - - n - 1 scache\n"
                 "postlog unix-dgram n - n - 1 postlogd\n");
  // Runs before Dovecot starts and uses the same setPassword as later changes, so the passwd-file
  // named below already exists at Dovecot's first read.
  for (const std::string& u : users_) setPassword(u, "secret");
  // %n is the user part of the login, so "alice" reads mail/alice, the same Maildir Postfix
  // writes. The imaps listener gets port 0, so only the plain IMAP listener opens.
  dir_.write("dovecot/dovecot.conf",
             "protocols = imap\n"
             "listen = 127.0.0.1\n"
             "base_dir = " + d + "/dovecot/run\n"
             "state_dir = " + d + "/dovecot/state\n"
             "log_path = " + d + "/dovecot.log\n"
             "ssl = no\n"
             "disable_plaintext_auth = no\n"
             "auth_mechanisms = plain login\n"
             "mail_location = maildir:" + d + "/mail/%n\n"
             "first_valid_uid = 1\n"
             "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%n " + d +
             "/dovecot/users\n}\n"
             "userdb {\n  driver = static\n  args = uid=" + uid + " gid=" + gid + " home=" + d +
             "/mail/%n\n}\n"
             "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " +
             std::to_string(imap_) +
             "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n"
             "service auth {\n  inet_listener {\n    address = 127.0.0.1\n    port = " +
             std::to_string(auth_) + "\n  }\n}\n");
}

// The order matters: the configuration and certificate files must exist before either server reads
// them, and postfix check runs before the master starts.
bool MailServers::start() {
  writeConfiguration();
  if (!error_.empty()) return false;
  std::string out;
  if (!runToEnd(kOpenssl,
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", dir_.file("key.pem"), "-out", certFile(), "-days", "2",
                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                out)) {
    error_ = "openssl could not make a certificate: " + out;
    return false;
  }
  // Dovecot runs in the foreground (-F), so this Process is the server itself and can be signalled
  // and reaped directly.
  dovecot_ = std::make_unique<Process>(
      kDovecot, std::vector<std::string>{"-F", "-c", dir_.file("dovecot/dovecot.conf")});
  // Makes the queue's folders with their owners and checks the rest.
  if (!runToEnd(kPostfix, {"-c", dir_.file("postfix"), "check"}, out)) {
    error_ = "postfix check failed: " + out + logs();
    return false;
  }
  postfix_ = std::make_unique<Process>(kPostfixMaster,
                                       std::vector<std::string>{"-c", dir_.file("postfix")});
  // Each port gets up to 30 seconds to accept. The first one that never does ends start() with
  // Dovecot's stderr and both logs attached.
  for (const int port : {imap_, auth_, submission_, tls_, relay_}) {
    if (!TcpClient(port, 30s).connected()) {
      dovecot_->wait(std::chrono::milliseconds(0));  // its complaint, should it have ended
      error_ = "nothing listens on port " + std::to_string(port) + "\n" + dovecot_->stderrText() +
               logs();
      return false;
    }
  }
  return true;
}

// Stops Postfix first, then Dovecot. Each gets SIGTERM and 20 seconds before SIGKILL, and reset()
// runs Process's destructor, which reaps it. A server never started or already reset is skipped,
// so the destructor can call this again after an explicit stop().
void MailServers::stop() {
  for (auto* server : {&postfix_, &dovecot_}) {
    if (!*server) continue;
    (*server)->signal(SIGTERM);
    if (!(*server)->wait(20s)) (*server)->signal(SIGKILL);
    server->reset();
  }
}

// Rebuilds the passwd-file, keeping every line except those that begin with "user:" and appending
// one new line. So "bob:{PLAIN}old" is replaced by "bob:{PLAIN}new", and a missing file reads as
// empty, leaving just the new line.
void MailServers::setPassword(const std::string& user, const std::string& password) {
  std::string users;
  std::ifstream in(dir_.file("dovecot/users"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(user + ":", 0) != 0) users += line + "\n";
  }
  users += user + ":{PLAIN}" + password + "\n";
  // Renamed into place: Dovecot never reads half a file.
  dir_.write("dovecot/users.new", users);
  fs::rename(dir_.file("dovecot/users.new"), dir_.file("dovecot/users"));
}

// Runs one SMTP dialogue on the relay port; expect() reads a whole reply and checks the code on
// its final line.
bool MailServers::deliver(const std::string& to, const std::string& message) {
  LineClient smtp(relay_);
  const auto expect = [&](const std::string& code) {
    // The last line of a reply has a space after its code.
    for (;;) {
      const auto line = smtp.readLine(30s);
      if (!line) {
        error_ = "no answer from Postfix";
        return false;
      }
      // A '-' as the fourth character marks a continuation line such as "250-PIPELINING"; such
      // lines are skipped until the final "250 ..." line.
      if (line->size() >= 4 && (*line)[3] == '-') continue;
      if (line->rfind(code, 0) == 0) return true;
      error_ = "Postfix said: " + *line;
      return false;
    }
  };
  std::string text = crlf(message);
  // Guarantees a final CRLF, so the loop below always finds one, and an empty message becomes a
  // single empty line.
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  // A line that begins with a dot gets another.
  std::string data;
  // Dot-stuffing: ".sig\r\n" is sent as "..sig\r\n", so no body line can be mistaken for the lone
  // "." that ends the data.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start) + 2;
    if (text[start] == '.') data += '.';
    data.append(text, start, end - start);
    start = end;
  }
  // Stops at the first refused step; the message counts as accepted only on the 250 after the
  // closing "." line.
  return smtp.connected() && expect("220") && smtp.send("EHLO test\r\n") && expect("250") &&
         smtp.send("MAIL FROM:<test@example.test>\r\n") && expect("250") &&
         smtp.send("RCPT TO:<" + to + ">\r\n") && expect("250") && smtp.send("DATA\r\n") &&
         expect("354") && smtp.send(data + ".\r\n") && expect("250") && smtp.send("QUIT\r\n");
}

// Reads new/ before cur/, in directory-listing order within each. A missing folder sets ec and
// yields nothing, so a user with no deliveries gives an empty list.
std::vector<std::string> MailServers::messages(const std::string& user) const {
  std::vector<std::string> out;
  for (const char* sub : {"/new", "/cur"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(maildir(user) + sub, ec)) {
      out.push_back(readAll(e.path()));
    }
  }
  return out;
}

bool MailServers::waitForMessage(const std::string& user, const std::string& text,
                                 std::chrono::milliseconds timeout) const {
  // Looks once before sleeping, so a zero timeout still checks; after that it rescans every 100 ms
  // until the deadline.
  for (const auto end = std::chrono::steady_clock::now() + timeout;;
       std::this_thread::sleep_for(100ms)) {
    for (const std::string& m : messages(user)) {
      if (m.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

std::string MailServers::logs() const {
  return "\n--- postfix.log\n" + readAll(dir_.file("postfix.log")) + "--- dovecot.log\n" +
         readAll(dir_.file("dovecot.log"));
}

// Defined here as a LineClient so that the header only needs a forward declaration of Connection.
class ImapClient::Connection : public LineClient {
 public:
  using LineClient::LineClient;
};

// The server's greeting becomes the first lastLine(); it is empty when none arrives within 30
// seconds.
ImapClient::ImapClient(int port) : connection_(std::make_unique<Connection>(port)) {
  const auto greeting = connection_->readLine(30s);
  last_ = greeting.value_or("");
}

ImapClient::~ImapClient() = default;

// Tags count up as a1, a2 and so on. Lines are read until one starts with this tag and a space,
// and every line before it is untagged. For "a3 OK done" the two characters after "a3 " are "OK",
// giving true; "a3 NO ..." or a lost connection gives false.
bool ImapClient::run(const std::string& command, std::vector<std::string>* untagged) {
  const std::string tag = "a" + std::to_string(++tag_);
  if (!connection_->send(tag + " " + command + "\r\n")) return false;
  for (;;) {
    const auto line = connection_->readLine(30s);
    if (!line) return false;
    last_ = *line;
    // LineClient strips only the LF, and IMAP lines end in CRLF, so the CR is dropped here.
    if (!last_.empty() && last_.back() == '\r') last_.pop_back();
    if (last_.rfind(tag + " ", 0) == 0) return last_.compare(tag.size() + 1, 2, "OK") == 0;
    if (untagged != nullptr) untagged->push_back(last_);
  }
}

std::vector<std::string> ImapClient::search(const std::string& criteria) {
  std::vector<std::string> lines, numbers;
  // A failed SEARCH gives an empty list, the same as a search that matched nothing.
  if (!run("SEARCH " + criteria, &lines)) return numbers;
  for (const std::string& l : lines) {
    if (l.rfind("* SEARCH", 0) != 0) continue;
    // Skips the eight characters of "* SEARCH", so "* SEARCH 1 4" gives {"1", "4"}.
    std::istringstream words(l.substr(8));
    for (std::string n; words >> n;) numbers.push_back(n);
  }
  return numbers;
}

}  // namespace norva::test
