#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace norva::test {

// Postfix and Dovecot from the system's packages, each with a configuration
// of its own in a folder of its own, on free loopback ports, started and
// stopped by the test; nothing of the system's mail setup is used or
// changed. The users live in the domain "example.test", their password
// "secret", their Maildirs in <folder>/mail/<user>, which Postfix makes at
// the first delivery.
//
// Ports: submission (login through Dovecot required), tls (STARTTLS
// required, with a certificate made for 127.0.0.1), relay (for the test's
// own deliveries, no login) and imap.
class MailServers {
 public:
  // Empty when the real servers can run here; otherwise why they cannot.
  static std::string unavailable();

  explicit MailServers(std::vector<std::string> users);
  ~MailServers();
  MailServers(const MailServers&) = delete;
  MailServers& operator=(const MailServers&) = delete;

  // False when they could not be started; error() says why.
  bool start();
  void stop();
  const std::string& error() const { return error_; }

  int submissionPort() const { return submission_; }
  int tlsPort() const { return tls_; }
  int relayPort() const { return relay_; }
  int imapPort() const { return imap_; }
  // The TLS listener's certificate: a client trusts it to trust the server.
  std::string certFile() const { return dir_.file("cert.pem"); }
  std::string maildir(const std::string& user) const { return dir_.file("mail/" + user); }

  // The server side changes a user's password (Dovecot reads it at once).
  void setPassword(const std::string& user, const std::string& password);
  // Hands a whole message (LF or CRLF lines) to Postfix by SMTP; false with
  // error() set when it is not accepted.
  bool deliver(const std::string& to, const std::string& message);
  // The texts of the messages in the user's Maildir.
  std::vector<std::string> messages(const std::string& user) const;
  // Waits until a message holding `text` is in the user's Maildir.
  bool waitForMessage(const std::string& user, const std::string& text,
                      std::chrono::milliseconds timeout) const;
  // The servers' own logs, for a failing test's message.
  std::string logs() const;

 private:
  void writeConfiguration();

  TempDir dir_;
  std::vector<std::string> users_;
  int submission_ = 0, tls_ = 0, relay_ = 0, imap_ = 0, auth_ = 0;
  std::unique_ptr<Process> postfix_;
  std::unique_ptr<Process> dovecot_;
  std::string error_;
};

// A small IMAP client on 127.0.0.1: commands without literals.
class ImapClient {
 public:
  explicit ImapClient(int port);
  ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // Sends one command and reads its answer; true when it ends in OK. The
  // untagged lines go to `untagged`.
  bool run(const std::string& command, std::vector<std::string>* untagged = nullptr);
  // The message numbers of a SEARCH.
  std::vector<std::string> search(const std::string& criteria);
  const std::string& lastLine() const { return last_; }

 private:
  class Connection;
  std::unique_ptr<Connection> connection_;
  int tag_ = 0;
  std::string last_;
};

}  // namespace norva::test
