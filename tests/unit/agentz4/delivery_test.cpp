// The library's sending side: the spool, the routes, the message as it goes
// out, and the back-off while the server cannot be reached.
#include "delivery.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "gateway.h"
#include "mime.h"
#include "smtp_transport.h"
#include "support/temp_dir.h"

namespace agentz4 {
namespace {

namespace fs = std::filesystem;
using Result = Transport::Result;

// A server that answers as told, one step per attempt (then Sent).
class ScriptedTransport : public Transport {
 public:
  struct Step {
    Result result;
    std::string problem = "down";
  };
  Result send(const std::string& from, const std::string& to, const std::string& message,
              const std::atomic<bool>&, Failure& failure) override {
    attempts.push_back({from, to, message});
    if (steps.empty()) return Result::Sent;
    const Step s = steps.front();
    steps.erase(steps.begin());
    failure = {s.problem, "because " + s.problem};
    return s.result;
  }
  struct Attempt {
    std::string from, to, message;
  };
  std::vector<Step> steps;
  std::vector<Attempt> attempts;
};

class Delivery : public ::testing::Test {
 protected:
  Delivery() : spool(dir.file("spool")) {
    EXPECT_TRUE(spool.open());
    config.smtp.from = "pbx@example.com";
    config.smtp.retryFirstSeconds = 1;
    config.smtp.retryMaxSeconds = 8;
    config.routes['Q'] = "%s@sms.example.com";
  }
  std::string put(char type, const std::string& to, const std::string& subject,
                  const std::string& body) {
    return spool.put({type, 49, to, subject, body});
  }
  std::int64_t run(std::int64_t now) { return delivery.runOnce(now, stop); }
  std::vector<std::string> tos() const {
    std::vector<std::string> out;
    for (const auto& a : transport.attempts) out.push_back(a.to);
    return out;
  }
  bool failed(const std::string& name) const {
    return fs::exists(spool.failedFolder() + "/" + name) &&
           fs::exists(spool.failedFolder() + "/" + name + ".why");
  }

  norva::test::TempDir dir;
  Spool spool;
  LibraryConfig config;
  ScriptedTransport transport;
  // What reached the agent's log, "!Err", "-OK-" or "Mail" first.
  std::vector<std::string> reports;
  std::int64_t wallMs = 0;  // 0: the real time
  SpoolDelivery delivery{spool, config, transport,
                         [this](ReportKind kind, const std::string& text) {
                           const char* tag = kind == ReportKind::Failure  ? "!Err "
                                             : kind == ReportKind::Mended ? "-OK- "
                                                                          : "Mail ";
                           reports.push_back(tag + text);
                         },
                         [this] {
                           return wallMs != 0
                                      ? wallMs
                                      : std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count();
                         }};
  std::atomic<bool> stop{false};
};

TEST_F(Delivery, MessagesGoOutOldestFirstAndLeaveTheSpool) {
  put('I', "jan@example.com", "first", "1");
  put('Q', "+420 777 111 222", "second", "2");
  EXPECT_EQ(run(0), -1);
  ASSERT_EQ(transport.attempts.size(), 2u);
  EXPECT_EQ(transport.attempts[0].to, "jan@example.com");
  EXPECT_EQ(transport.attempts[0].from, "pbx@example.com");
  EXPECT_EQ(transport.attempts[1].to, "+420777111222@sms.example.com");
  EXPECT_NE(transport.attempts[1].message.find("Subject: second\r\n"), std::string::npos);
  EXPECT_TRUE(spool.waiting().empty());
  EXPECT_TRUE(reports.empty());
}

TEST_F(Delivery, WhileTheServerTakesNoMailEveryMessageWaitsAndTheProblemIsToldOnce) {
  put('I', "a@example.com", "1", "");
  put('I', "b@example.com", "2", "");
  using R = Transport::Result;
  // Unreachable four times, then a refused login (a new problem) once more.
  transport.steps = {{R::Retry}, {R::Retry}, {R::Retry}, {R::Retry}, {R::Retry, "login"}};
  // Pauses of 1, 2, 4, 8 and 8 s: each attempt when the last pause is over.
  std::int64_t now = 0;
  std::vector<std::int64_t> pauses;
  for (int i = 0; i < 5; ++i) {
    const std::int64_t next = run(now);
    pauses.push_back(next - now);
    EXPECT_EQ(run(next - 1), next) << "no attempt before the pause is over";
    now = next;
  }
  EXPECT_EQ(pauses, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 8000}));
  EXPECT_EQ(tos(), std::vector<std::string>(5, "a@example.com"));
  EXPECT_EQ(spool.waiting().size(), 2u);
  EXPECT_EQ(reports, (std::vector<std::string>{"!Err because down", "!Err because login"}));
  // Mended: both go, in order, it is said once, and the back-off starts afresh.
  EXPECT_EQ(run(now), -1);
  const std::vector<std::string> all = tos();
  EXPECT_EQ(std::vector<std::string>(all.begin() + 5, all.end()),
            (std::vector<std::string>{"a@example.com", "b@example.com"}));
  EXPECT_EQ(reports.back(), "-OK- Mail delivery works again");
  EXPECT_EQ(reports.size(), 3u);
  put('I', "c@example.com", "3", "");
  transport.steps = {{R::Retry}};
  EXPECT_EQ(run(now + 1), now + 1 + 1000);
  EXPECT_EQ(reports.back(), "!Err because down");
}

TEST_F(Delivery, AMessageRefusedForItselfWaitsOnItsOwnWhileTheOthersGo) {
  const std::string held = put('I', "full@example.com", "held", "");
  put('I', "ops@example.com", "trap", "");
  using R = Transport::Result;
  transport.steps = {{R::RetryMessage, "mailbox full"}};
  EXPECT_EQ(run(0), 1000);  // back for the held one only
  EXPECT_EQ(tos(), (std::vector<std::string>{"full@example.com", "ops@example.com"}));
  EXPECT_EQ(spool.waiting(), std::vector<std::string>{held});
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "!Err Mail to full@example.com (held) waits: because mailbox full"}));
  // Its pause doubles; the same refusal again is not told again.
  transport.steps = {{R::RetryMessage, "mailbox full"}};
  EXPECT_EQ(run(999), 1000);
  EXPECT_EQ(run(1000), 3000);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(run(3000), -1);
  EXPECT_TRUE(spool.waiting().empty());
  EXPECT_EQ(reports.back(), "-OK- Mail to full@example.com (held) delivered");
}

TEST_F(Delivery, WhatCanNeverBeDeliveredMovesToFailedAndEachIsToldOnce) {
  const std::string unroutable = put('V', "12345", "no route", "");
  const std::string bad = put('I', "not an address", "bad", "");
  const std::string refused = put('I', "gone@example.com", "refused", "");
  const std::string good = put('I', "ok@example.com", "good", "");
  transport.steps = {{Transport::Result::Reject, "unknown user"}};
  EXPECT_EQ(run(0), -1);
  EXPECT_EQ(tos(), (std::vector<std::string>{"gone@example.com", "ok@example.com"}));
  EXPECT_TRUE(spool.waiting().empty());
  for (const std::string& name : {unroutable, bad, refused}) EXPECT_TRUE(failed(name)) << name;
  EXPECT_EQ(reports,
            (std::vector<std::string>{
                "!Err Mail to 12345 (no route) not delivered, moved to failed/: no route for "
                "address type 'V'",
                "!Err Mail to not an address (bad) not delivered, moved to failed/: not a mail "
                "address: 'notanaddress'",
                "!Err Mail to gone@example.com (refused) not delivered, moved to failed/: because "
                "unknown user"}));
}

TEST_F(Delivery, AMessageOlderThanTheLimitMovesToFailedWithTheLastProblem) {
  config.smtp.maxAgeDays = 2;
  const std::string old = put('I', "a@example.com", "old", "");
  const std::int64_t taken = Spool::takenMs(old);
  ASSERT_GT(taken, 0);
  transport.steps = {{Transport::Result::Retry, "login"}};
  wallMs = taken + 1000;
  EXPECT_EQ(run(0), 1000);
  wallMs = taken + 2 * 86'400'000LL;  // two days: not older than the limit yet
  EXPECT_EQ(run(1000), -1);
  ASSERT_EQ(transport.attempts.size(), 2u);

  const std::string older = put('I', "b@example.com", "older", "");
  transport.steps = {{Transport::Result::Retry, "login"}};
  EXPECT_EQ(run(2000), 3000);
  wallMs = Spool::takenMs(older) + 2 * 86'400'000LL + 1;
  EXPECT_EQ(run(3000), -1);
  EXPECT_EQ(transport.attempts.size(), 3u);  // no attempt for it any more
  EXPECT_TRUE(failed(older));
  EXPECT_EQ(reports.back(),
            "!Err Mail to b@example.com (older) not delivered, moved to failed/: not delivered "
            "within 2 days (because login)");
}

TEST(Mime, TheMessageDeclaresItsCharsetAndEncodesWhatIsNotAscii) {
  const SpoolEntry e{'I', 49, "jan@example.com", "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2",
                     "\xC8\x65sk\xE1 zpr\xE1va = 1\nline two \n."};
  const std::string m = buildMessage(e, "pbx@example.com", "jan@example.com", "x@agentz4", 0);
  EXPECT_NE(m.find("Content-Type: text/plain; charset=windows-1250\r\n"), std::string::npos);
  EXPECT_NE(m.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  EXPECT_NE(m.find("Subject: =?windows-1250?B?UPjtbGmaIJ5sdZ1vdehr/SBr+fI=?=\r\n"), std::string::npos)
      << m;
  EXPECT_NE(m.find("\r\n\r\n=C8esk=E1 zpr=E1va =3D 1\r\nline two=20\r\n.\r\n"), std::string::npos) << m;
  EXPECT_EQ(m.find('\n'), m.find("\r\n") + 1);
  EXPECT_EQ(encodedWords("plain"), "plain");
}

// Quoted-printable back to bytes, line ends as CRLF.
std::string decodeQp(const std::string& qp) {
  std::string out;
  for (std::size_t i = 0; i < qp.size(); ++i) {
    if (qp[i] != '=') {
      out += qp[i];
    } else if (qp.compare(i, 3, "=\r\n") == 0) {
      i += 2;
    } else {
      out += static_cast<char>(std::stoi(qp.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

TEST(Mime, QuotedPrintableLinesStayWithin76AndDecodeToTheText) {
  const std::string cases[] = {
      std::string(200, 'a'),
      std::string(74, 'a') + " \nnext",        // the encoded space needs a break of its own
      std::string(73, 'a') + "\t",
      std::string(30, '\xFF') + "&* \n\t&=\t&",  // found by fuzzing
      "line\r\nwith CRLF\nand LF\n",
      std::string(76, '='),
  };
  for (const std::string& text : cases) {
    const std::string qp = quotedPrintable(text);
    for (std::size_t start = 0; start < qp.size();) {
      const std::size_t end = qp.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << text;
      EXPECT_LE(end - start, 76u) << text;
      const char last = qp[end - 1];
      EXPECT_TRUE(end == start || (last != ' ' && last != '\t')) << text;
      start = end + 2;
    }
    std::string crlf;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
      crlf += text[i];
    }
    if (crlf.size() < 2 || crlf.compare(crlf.size() - 2, 2, "\r\n") != 0) crlf += "\r\n";
    EXPECT_EQ(decodeQp(qp), crlf) << text;
  }
}

TEST(Mime, AddressesAndRoutes) {
  const std::map<char, std::string> routes{{'Q', "%s@sms.example.com"}, {'F', "fax@example.com"}};
  struct Case {
    char type;
    std::string recipient, expected;
  } cases[] = {
      {'I', " jan@example.com ", "jan@example.com"},
      {'I', "jan@example.com\r\nRCPT TO:<x@y>", ""},  // no header or command injection
      {'I', "<jan@example.com>", ""},
      {'I', "jan", ""},
      {'Q', "777 111 222", "777111222@sms.example.com"},
      {'F', "123", "fax@example.com"},
      {'V', "123", ""},
      {'Z', "", ""},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(routeOf({c.type, 49, c.recipient, "", ""}, routes, reason), c.expected)
        << c.type << " " << c.recipient;
    EXPECT_EQ(reason.empty(), !c.expected.empty());
  }
}

TEST(Spool, EntriesSurviveTheirFileAsGiven) {
  const SpoolEntry e{'Q', 1, "to\nsomeone", "sub\rject", "body\nwith\n\nlines\n"};
  SpoolEntry back;
  ASSERT_TRUE(decodeEntry(encodeEntry(e), back));
  EXPECT_EQ(back.type, 'Q');
  EXPECT_EQ(back.flag, 1);
  EXPECT_EQ(back.recipient, "to someone");  // a header line holds no line break
  EXPECT_EQ(back.subject, "sub ject");
  EXPECT_EQ(back.body, e.body);
  EXPECT_FALSE(decodeEntry("garbage", back));
}

TEST(Spool, TemporaryFilesACrashLeftAreRemovedAtOpen) {
  norva::test::TempDir dir;
  fs::create_directories(dir.file("spool"));
  dir.write("spool/.0000000000001-000001-1.msg.tmp", "half");
  Spool first(dir.file("spool"));
  ASSERT_TRUE(first.open());
  const std::string kept = first.put({'I', 49, "a@b", "s", "t"});
  Spool again(dir.file("spool"));
  ASSERT_TRUE(again.open());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.file("spool")))
    left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{kept, "failed"}));
}

TEST(SmtpFailure, WhatTheServerRefusedDecidesWhoWaits) {
  using R = Transport::Result;
  struct Case {
    CURLcode curl;
    SmtpRefusal refusal;
    R result;
    std::string reason;
  } cases[] = {
      {CURLE_LOGIN_DENIED,
       {"AUTH", "535 5.7.8 Error: authentication failed"},
       R::Retry,
       "SMTP login refused: 535 5.7.8 Error: authentication failed"},
      {CURLE_SEND_ERROR,
       {"MAIL", "530 5.7.0 Must issue a STARTTLS command first"},
       R::Retry,
       "SMTP sender refused: 530 5.7.0 Must issue a STARTTLS command first"},
      {CURLE_SEND_ERROR,
       {"", "554 5.7.1 go away"},
       R::Retry,
       "SMTP server refused the connection: 554 5.7.1 go away"},
      {CURLE_SEND_ERROR,
       {"RCPT", "550 5.1.1 <x@y>: User unknown"},
       R::Reject,
       "SMTP recipient refused: 550 5.1.1 <x@y>: User unknown"},
      {CURLE_SEND_ERROR,
       {"RCPT", "550 no such user"},
       R::Reject,
       "SMTP recipient refused: 550 no such user"},
      {CURLE_SEND_ERROR,
       {"RCPT", "554 5.7.1 <x@y>: Relay access denied"},
       R::RetryMessage,
       "SMTP recipient not accepted now: 554 5.7.1 <x@y>: Relay access denied"},
      {CURLE_SEND_ERROR,
       {"RCPT", "452 4.2.2 Mailbox full"},
       R::RetryMessage,
       "SMTP recipient not accepted now: 452 4.2.2 Mailbox full"},
      {CURLE_SEND_ERROR,
       {"message", "554 5.6.0 Message refused"},
       R::RetryMessage,
       "SMTP message not accepted: 554 5.6.0 Message refused"},
      {CURLE_COULDNT_CONNECT, {}, R::Retry, "SMTP server not reachable: Couldn't connect"},
      {CURLE_PEER_FAILED_VERIFICATION,
       {},
       R::Retry,
       "SMTP server's TLS certificate not trusted: Couldn't connect"},
      {CURLE_USE_SSL_FAILED, {}, R::Retry, "SMTP server offers no STARTTLS: Couldn't connect"},
  };
  for (const Case& c : cases) {
    Transport::Failure f;
    EXPECT_EQ(classifySmtpFailure(c.curl, "Couldn't connect", c.refusal, f), c.result) << c.reason;
    EXPECT_EQ(f.reason, c.reason);
  }
  // Problems are told apart by what was refused and how, not by the words.
  Transport::Failure a, b, other;
  classifySmtpFailure(CURLE_LOGIN_DENIED, "", {"AUTH", "535 one text"}, a);
  classifySmtpFailure(CURLE_LOGIN_DENIED, "", {"AUTH", "535 another text"}, b);
  classifySmtpFailure(CURLE_COULDNT_CONNECT, "timed out after 5001 ms", {}, other);
  EXPECT_EQ(a.problem, b.problem);
  EXPECT_NE(a.problem, other.problem);
}

// A server that holds every attempt until it is stopped.
class HangingTransport : public Transport {
 public:
  Result send(const std::string&, const std::string&, const std::string&,
              const std::atomic<bool>& stop, Failure&) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++attempts;
    }
    cv.notify_all();
    while (!stop) std::this_thread::yield();
    return Result::Retry;
  }
  std::mutex mutex;
  std::condition_variable cv;
  int attempts = 0;
};

TEST(Gateway, SendingSpoolsAtOnceAndTheThreadEndsWithTheGatewayLeavingTheSpool) {
  norva::test::TempDir dir;
  dir.write("agentz4.ini", "[Smtp]\nServer=smtp://127.0.0.1:1\nFrom=pbx@example.com\n");
  auto transport = std::make_unique<HangingTransport>();
  HangingTransport* t = transport.get();
  std::int32_t result = -1;
  auto g = Gateway::create(dir.file("agentz4.ini"), "", dir.path(), "", 0, result,
                           std::move(transport));
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->send("a@example.com", 'I', "s", "t", 49), 0);
  {
    std::unique_lock<std::mutex> lock(t->mutex);
    ASSERT_TRUE(t->cv.wait_for(lock, std::chrono::seconds(10), [&] { return t->attempts > 0; }));
  }
  // Stopped in the middle of an attempt: the message stays for the next start.
  g->stopAction();
  EXPECT_EQ(g->send("b@example.com", 0, "s", "t", 1), 0);  // no address type: e-mail
  g.reset();
  Spool spool(dir.file("agentz4/spool"));
  const auto left = spool.waiting();
  ASSERT_EQ(left.size(), 2u);
  SpoolEntry second;
  ASSERT_TRUE(spool.read(left[1], second));
  EXPECT_EQ(second.recipient, "b@example.com");
  EXPECT_EQ(second.type, 'I');
  EXPECT_EQ(second.flag, 1);
}

TEST(Gateway, StartFailsWithoutAUsableConfigurationOrWorkDirectory) {
  norva::test::TempDir dir;
  std::int32_t result = 0;
  EXPECT_FALSE(Gateway::create("", "", dir.path(), "", 0, result));
  EXPECT_EQ(result, kErrConfig);
  dir.write("agentz4.ini", "[Smtp]\nServer=smtp://127.0.0.1:1\n");  // no sender
  EXPECT_FALSE(Gateway::create(dir.file("agentz4.ini"), "", dir.path(), "", 0, result));
  EXPECT_EQ(result, kErrConfig);
  dir.write("agentz4.ini", "[Smtp]\nServer=smtp://127.0.0.1:1\nFrom=a@b\n");
  EXPECT_FALSE(Gateway::create(dir.file("agentz4.ini"), "", dir.file("missing"), "", 0, result));
  EXPECT_EQ(result, kErrWorkDir);
}

TEST(Gateway, AMessageTheSpoolCannotHoldIsRefused) {
  norva::test::TempDir dir;
  dir.write("agentz4.ini", "[Smtp]\nServer=smtp://127.0.0.1:1\nFrom=a@b\n");
  std::int32_t result = -1;
  auto g = Gateway::create(dir.file("agentz4.ini"), "", dir.path(), "", 0, result,
                           std::make_unique<ScriptedTransport>());
  ASSERT_TRUE(g);
  // The spool folder is replaced by a file: nothing can be written there.
  fs::remove_all(dir.file("agentz4/spool"));
  dir.write("agentz4/spool", "");
  EXPECT_EQ(g->send("a@example.com", 'I', "s", "t", 49), kErrSpool);
  EXPECT_EQ(g->send(nullptr, 'I', "s", "t", 49), kErrArgument);
}

}  // namespace
}  // namespace agentz4
