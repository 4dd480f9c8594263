/*
 * Sends one message over SMTP with libcurl's easy interface and, on failure, turns libcurl's
 * result and the server's first refusing reply into a Transport result and a reason fit for the
 * log. send wires three callbacks into one transfer: readUpload feeds the message text from an
 * Upload cursor, progress aborts when the shared stop flag is set, and trace hands libcurl's
 * protocol trace to a Conversation. The Conversation notes the last command verb sent and keeps
 * the first 4xx or 5xx reply. After the transfer, classifySmtpFailure looks at that refusal first
 * and falls back to the curl error code only when the server refused nothing.
 */
#include "smtp_transport.h"

#include <curl/curl.h>

#include <cctype>
#include <cstring>

namespace agentz4 {

namespace {

// The longest part of a server reply or curl error kept for the log; longer text is cut at this
// many bytes.
constexpr std::size_t kMaxReplyShown = 300;

// Read cursor over the message for libcurl's upload; it refers to the caller's text, so it must
// not outlive send.
struct Upload {
  const std::string& text;
  std::size_t pos = 0;
};

// libcurl calls this until it returns 0. Each call copies at most size*count bytes from pos and
// advances pos, so a 1000-byte message read in 640-byte chunks gives 640, then 360, then 0.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* u = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, u->text.size() - u->pos);
  std::memcpy(buffer, u->text.data() + u->pos, n);
  u->pos += n;
  return n;
}

// A nonzero return makes libcurl abort the transfer, so setting the stop flag ends a delivery at
// the next progress call rather than at the time-out.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// A line from the server, fit for a log line.
std::string shown(const std::string& line) {
  // Control characters, CR and LF included, become spaces, so the text stays on one log line.
  std::string out;
  for (const char c : line.substr(0, kMaxReplyShown)) {
    out += static_cast<unsigned char>(c) < 32 ? ' ' : c;
  }
  return out;
}

// Follows the conversation through libcurl's trace: which command is on its
// way, and the first reply that refuses something.
struct Conversation {
  // The last verb seen going out; it stays empty until the client sends one, which marks a refusal
  // of the server's greeting.
  std::string command;
  // Reply bytes not yet ended by a newline, carried between trace calls because a reply line may
  // arrive in pieces.
  std::string partial;
  SmtpRefusal refusal;

  // The first word of an outgoing trace piece, uppercased, becomes the command only when it is one
  // of the listed verbs, so the lines that follow AUTH leave AUTH in place.
  void commandOut(const char* data, std::size_t size) {
    std::string word;
    for (std::size_t i = 0; i < size && data[i] != ' ' && data[i] != '\r' && data[i] != '\n'; ++i) {
      word += static_cast<char>(data[i] >= 'a' && data[i] <= 'z' ? data[i] - 'a' + 'A' : data[i]);
    }
    // The lines of a login are no commands (and hold secrets): only verbs count.
    for (const char* verb :
         {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "BDAT", "RSET", "QUIT"}) {
      if (word == verb) command = word;
    }
  }
  void replyIn(const char* data, std::size_t size) {
    partial.append(data, size);
    for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1)) {
      std::string line = partial.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A refusal is a line that starts with 4 or 5 and two more digits, as in "550 5.1.1
      // unknown"; continuation lines such as "550-..." count too.
      const bool refusing = line.size() >= 3 && line[0] >= '4' && line[0] <= '5' &&
                            std::isdigit(static_cast<unsigned char>(line[1])) &&
                            std::isdigit(static_cast<unsigned char>(line[2]));
      // Only the first refusal is kept, so later replies, such as those to RSET or QUIT, do not
      // replace the reply that failed the delivery.
      if (refusing && refusal.reply.empty()) refusal = {command, shown(line)};
    }
    // Bounds the memory a reply without a newline can take; the bytes dropped here are never
    // classified.
    if (partial.size() > 4096) partial.clear();
  }
};

int trace(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* c = static_cast<Conversation*>(user);
  if (type == CURLINFO_HEADER_OUT) c->commandOut(data, size);
  // Once message bytes go out, a refusal is charged to the message text rather than to DATA.
  if (type == CURLINFO_DATA_OUT) c->command = "message";
  if (type == CURLINFO_HEADER_IN) c->replyIn(data, size);
  return 0;
}

// "5.7" for a reply "554 5.7.1 ...", empty when it carries no enhanced code.
std::string enhancedClass(const std::string& reply) {
  // The reply needs a space after the three-digit code and a dot after the class digit; "250 OK"
  // fails the size test and gives no class.
  if (reply.size() < 9 || reply[3] != ' ' || reply[5] != '.') return {};
  return reply.substr(4, 3);
}

}  // namespace

Transport::Result classifySmtpFailure(int curlCode, const std::string& curlError,
                                      const SmtpRefusal& refusal, Transport::Failure& failure) {
  using Result = Transport::Result;
  if (!refusal.reply.empty()) {
    const std::string& c = refusal.command;
    const std::string& r = refusal.reply;
    // The problem names the command and the reply code, e.g. "RCPT 550", or "greeting 554" when no
    // verb had been sent.
    failure.problem = (c.empty() ? "greeting" : c) + " " + r.substr(0, 3);
    if (c == "RCPT") {
      // Only a 5xx without the 5.7 policy class is final: "550 5.1.1" rejects, while "554 5.7.1"
      // and any 4xx let the message retry on its own.
      const bool final = r[0] == '5' && enhancedClass(r) != "5.7";
      failure.reason =
          std::string(final ? "SMTP recipient refused: " : "SMTP recipient not accepted now: ") + r;
      return final ? Result::Reject : Result::RetryMessage;
    }
    if (c == "DATA" || c == "BDAT" || c == "message") {
      failure.reason = "SMTP message not accepted: " + r;
      return Result::RetryMessage;
    }
    if (c == "AUTH") {
      failure.reason = "SMTP login refused: " + r;
    } else if (c == "MAIL") {
      failure.reason = "SMTP sender refused: " + r;
    } else if (c == "STARTTLS") {
      failure.reason = "SMTP server refused STARTTLS: " + r;
    } else {
      failure.reason = "SMTP server refused the connection: " + r;
    }
    // These refusals do not depend on this message's recipient or text, so every message waits.
    return Result::Retry;
  }
  // With no server refusal, the failure is classified from libcurl's code alone, and the result is
  // always Retry.
  failure.problem = "curl " + std::to_string(curlCode);
  std::string what;
  switch (curlCode) {
    case CURLE_LOGIN_DENIED:
      what = "SMTP login refused";
      break;
    case CURLE_USE_SSL_FAILED:
      what = "SMTP server offers no STARTTLS";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      what = "SMTP server's TLS certificate not trusted";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      what = "TLS with the SMTP server failed";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      what = "SMTP server not reachable";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      what = "SMTP server address not usable";
      break;
    // This case includes a transfer aborted through the stop flag.
    default:
      what = "SMTP delivery failed";
      break;
  }
  failure.reason = what + ": " + shown(curlError);
  return Result::Retry;
}

SmtpTransport::SmtpTransport(SmtpConfig config, std::string user, std::string password)
    : config_(std::move(config)), user_(std::move(user)), password_(std::move(password)) {}

Transport::Result SmtpTransport::send(const std::string& from, const std::string& to,
                                      const std::string& message, const std::atomic<bool>& stop,
                                      Failure& failure) {
  CURL* curl = curl_easy_init();
  // A failed init is treated like any passing failure, so the message waits.
  if (curl == nullptr) {
    failure = {"curl init", "libcurl could not start"};
    return Result::Retry;
  }
  Upload upload{message};
  Conversation conversation;
  // libcurl takes addresses in angle brackets; the recipient list holds exactly this one
  // recipient.
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + to + ">").c_str());
  const std::string sender = "<" + from + ">";
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, config_.url.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, sender.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  // The message is uploaded with its size given in advance.
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  // A thread of a library must not take signals for its time-outs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The connect time-out is the configured value, and the whole transfer may take four times that,
  // e.g. 30 s to connect and 120 s in all.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(config_.timeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(config_.timeoutSeconds) * 4);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // The trace goes to the conversation, not to standard error: it tells
  // which command the server refused.
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, trace);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &conversation);
  // libcurl calls the debug function only in verbose mode, so this setting is what makes the trace
  // reach the conversation.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  // When STARTTLS is required, a server without it fails with CURLE_USE_SSL_FAILED.
  if (config_.startTls) curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  if (!config_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, config_.caFile.c_str());
  // Without a user name, no credentials are set at all.
  if (!user_.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
  }
  const CURLcode rc = curl_easy_perform(curl);
  // The list and the handle are freed before classifying; the conversation and the error buffer
  // live on the stack and stay readable.
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  if (rc == CURLE_OK) return Result::Sent;
  // libcurl's error buffer holds the more specific text when libcurl filled it; otherwise the
  // generic text for the code is used.
  return classifySmtpFailure(rc, error[0] != 0 ? std::string(error) : curl_easy_strerror(rc),
                             conversation.refusal, failure);
}

}  // namespace agentz4
