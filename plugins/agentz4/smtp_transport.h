#pragma once

#include <string>

#include "config.h"
#include "delivery.h"

namespace agentz4 {

// SMTP through libcurl, with the user name and password given at start
// (sent only when the server offers authentication).
class SmtpTransport : public Transport {
 public:
  SmtpTransport(SmtpConfig config, std::string user, std::string password);
  Result send(const std::string& from, const std::string& to, const std::string& message,
              const std::atomic<bool>& stop, Failure& failure) override;

 private:
  SmtpConfig config_;
  std::string user_;
  std::string password_;
};

// What the server refused first in an SMTP conversation: the command it
// refused ("" for the greeting, "EHLO", "STARTTLS", "AUTH", "MAIL", "RCPT",
// "DATA", or "message" for the message's text) and its reply line.
struct SmtpRefusal {
  std::string command;
  std::string reply;  // empty: the server refused nothing (the failure lies elsewhere)
};

// What a failed attempt means. A refusal of the connection, the login, TLS
// or the sender is the server's or the configuration's: every message waits.
// A recipient refused with a 5xx reply (other than for policy, 5.7.x) is
// final for that message; other refusals of the recipient or the message
// make it wait on its own.
Transport::Result classifySmtpFailure(int curlCode, const std::string& curlError,
                                      const SmtpRefusal& refusal, Transport::Failure& failure);

}  // namespace agentz4
