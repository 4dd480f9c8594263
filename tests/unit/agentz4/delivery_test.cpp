// The library's sending side: the spool, the routes, the message as it goes
// out, and the back-off while the server cannot be reached.
#include "delivery.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "gateway.h"
#include "mime.h"
#include "support/temp_dir.h"

namespace agentz4 {
namespace {

namespace fs = std::filesystem;
using Result = Transport::Result;

// A server that answers as told, one result per attempt (then Sent).
class ScriptedTransport : public Transport {
 public:
  Result send(const std::string& from, const std::string& to, const std::string& message,
              const std::atomic<bool>&, std::string& detail) override {
    attempts.push_back({from, to, message});
    if (results.empty()) return Result::Sent;
    const Result r = results.front();
    results.erase(results.begin());
    detail = "scripted";
    return r;
  }
  struct Attempt {
    std::string from, to, message;
  };
  std::vector<Result> results;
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

  norva::test::TempDir dir;
  Spool spool;
  LibraryConfig config;
  ScriptedTransport transport;
  std::vector<std::string> logged;
  SpoolDelivery delivery{spool, config, transport,
                         [this](const std::string& t) { logged.push_back(t); }};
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
}

TEST_F(Delivery, NothingIsLostWhileTheServerIsDown) {
  put('I', "a@example.com", "1", "");
  put('I', "b@example.com", "2", "");
  transport.results = {Result::Retry, Result::Retry, Result::Retry, Result::Retry, Result::Retry};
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
  EXPECT_EQ(transport.attempts.size(), 5u);
  EXPECT_EQ(spool.waiting().size(), 2u);
  // The server is back: both go, in order, and the back-off starts afresh.
  EXPECT_EQ(run(now), -1);
  ASSERT_EQ(transport.attempts.size(), 7u);
  EXPECT_EQ(transport.attempts[5].to, "a@example.com");
  EXPECT_EQ(transport.attempts[6].to, "b@example.com");
  put('I', "c@example.com", "3", "");
  transport.results = {Result::Retry};
  EXPECT_EQ(run(now + 1), now + 1 + 1000);
}

TEST_F(Delivery, WhatCanNeverBeDeliveredMovesToFailedWithItsReason) {
  const std::string unroutable = put('V', "12345", "no route", "");
  const std::string bad = put('I', "not an address", "bad", "");
  const std::string refused = put('I', "gone@example.com", "refused", "");
  const std::string good = put('I', "ok@example.com", "good", "");
  transport.results = {Result::Reject};
  EXPECT_EQ(run(0), -1);
  ASSERT_EQ(transport.attempts.size(), 2u);  // the refused one and the good one
  EXPECT_EQ(transport.attempts[1].to, "ok@example.com");
  EXPECT_TRUE(spool.waiting().empty());
  for (const std::string& name : {unroutable, bad, refused}) {
    EXPECT_TRUE(fs::exists(spool.failedFolder() + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(spool.failedFolder() + "/" + name + ".why")) << name;
  }
  EXPECT_EQ(logged.size(), 3u);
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

// A server that holds every attempt until it is stopped.
class HangingTransport : public Transport {
 public:
  Result send(const std::string&, const std::string&, const std::string&,
              const std::atomic<bool>& stop, std::string&) override {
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
