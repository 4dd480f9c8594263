// The real program with its mail gateway library against a real Postfix and
// Dovecot on loopback, as an administrator would run them: mail from the
// PBX's slots and traps goes through Postfix into Maildirs, flags changed
// through IMAP reach the PBX as counters, and a wrong password or a server
// that insists on TLS loses no message and is said once.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "core/profile_file.h"
#include "data/encodings.h"
#include "support/installed_copy.h"
#include "support/mail_servers.h"
#include "support/notify_socket.h"
#include "support/process.h"
#include "support/tcp_client.h"
#include "support/text_count.h"

namespace norva {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::count;

// Waiting, sms, voice and fax messages of a line, as the counter write carries them.
struct Counts {
  int sms, voice, fax;
  bool operator==(const Counts&) const = default;
};

class RealMailServers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test::MailServers::unavailable();
    if (!why.empty()) GTEST_SKIP() << "Postfix and Dovecot cannot run here: " << why;
    servers = std::make_unique<test::MailServers>(std::vector<std::string>{"novak", "svoboda", "ops"});
    ASSERT_TRUE(servers->start()) << servers->error();
    fs::create_directories(copy.dir.file("work"));
    link = copy.dir.file("ttyPBX");
    pbx = std::make_unique<test::Process>(test::Process::WithStdio{}, copy.dir.file("pbxsim"),
                                          std::vector<std::string>{"--link", link});
    ASSERT_TRUE(pbx->waitForStdout("pty ", 10s)) << pbx->stderrText();
    useServer(servers->submissionPort());
  }
  void TearDown() override {
    if (agent) stopAgent();
  }

  // The library's configuration: Novak's mailbox on line 21, Svoboda's on 22.
  void useServer(int port, bool startTls = false, const std::string& caFile = "") {
    copy.dir.write("agentz4.ini",
                   "[Smtp]\nServer=smtp://127.0.0.1:" + std::to_string(port) +
                       "\nFrom=pbx@example.test\nStartTls=" + (startTls ? "1" : "0") +
                       "\nCaFile=" + caFile +
                       "\nTimeout=10\nRetryFirst=1\nRetryMax=2\n"
                       "[Mailbox Novak]\nNumber=21\nMaildir=" + servers->maildir("novak") +
                       "\n[Mailbox Svoboda]\nNumber=22\nMaildir=" + servers->maildir("svoboda") +
                       "\n");
  }
  void startAgent(const std::string& user, const std::string& password) {
    copy.dir.write("NAgent.INI",
                   "[Set]\nLang=Eng\nReadUct=0\nIPPort=" + std::to_string(test::freeTcpPort()) +
                       "\n[Devices]\nCOM2=" + link +
                       "\n[Timer]\nTrapInterval=300\nMSGInterval=500\nMaxErrorTick=20\n"
                       "[M602]\nCestaKeKonfiguraciMail602=" + copy.dir.file("agentz4.ini") +
                       "\nCestaKPracovnimuAdresari=" + copy.dir.file("work") + "\nUzivatel=" + user +
                       "\n[Trapy]\nAdresaPrijemce=ops@example.test\nTypAdresyPrijemce=Internet\n"
                       "Subject=PBX alarm\nZpravaComOn=link back\nZpravaComOff=link lost\n");
    ProfileFile(copy.dir.file("NAgent.INI")).writeString("M602", "Heslo", StorePassword(password));
    agent = std::make_unique<test::Process>(copy.program(), std::vector<std::string>{"/service"},
                                            test::serviceEnv());
    ASSERT_TRUE(agent->waitForStderr("-OK- Mail gateway started", 20s)) << agent->stderrText();
  }
  void stopAgent() {
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(20s), std::optional<int>(0)) << agent->stderrText();
    log += agent->stderrText();
    agent.reset();
  }
  // The agent's log lines so far, from this start and the ones before.
  std::string agentLog() { return log + (agent ? agent->stderrText() : std::string()); }

  // The counters of the last counter write the PBX received after `from`
  // (an offset into pbxsim's output), for the line at `index` (21 is 0).
  std::optional<Counts> lastCounters(int index, std::size_t from = 0) {
    std::optional<Counts> found;
    std::istringstream lines(pbx->stdoutText().substr(from));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string rx, seq;
      std::vector<int> bytes;
      words >> rx >> seq;
      for (std::string h; words >> h;) bytes.push_back(std::stoi(h, nullptr, 16));
      const std::size_t at = 3 + 4 * static_cast<std::size_t>(index);
      if (rx != "rx" || bytes.size() < at + 3 || bytes[0] != 1 || bytes[1] != 0x11) continue;
      found = Counts{bytes[at], bytes[at + 1], bytes[at + 2]};
    }
    return found;
  }
  bool waitForCounters(int index, Counts expected, std::size_t from = 0) {
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < end;) {
      if (lastCounters(index, from) == expected) return true;
      pbx->waitForStdout("\x01 never printed", 100ms);
      if (agent) agent->waitForStderr("\x01 never printed", 1ms);
    }
    return false;
  }
  std::size_t messagesWith(const std::string& user, const std::string& text) {
    std::size_t n = 0;
    for (const std::string& m : servers->messages(user)) n += m.find(text) != std::string::npos;
    return n;
  }
  std::size_t filesIn(const std::string& folder, const std::string& ending) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(copy.dir.file("work/agentz4/spool/" + folder), ec)) {
      const std::string name = e.path().filename();
      n += name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
    }
    return n;
  }

  test::InstalledCopy copy;
  std::unique_ptr<test::MailServers> servers;
  std::string link;
  std::unique_ptr<test::Process> pbx;
  std::unique_ptr<test::Process> agent;
  std::string log;
};

std::string voiceMail() {
  // The voice part comes after a picture far larger than any fixed window.
  std::string picture;
  for (int i = 0; i < 2000; ++i) picture += std::string(76, 'A') + "\n";
  return "From: vm@example.test\nTo: novak@example.test\nSubject: voicemail\nMIME-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: image/jpeg\n"
         "Content-Transfer-Encoding: base64\n\n" + picture +
         "--b1\nContent-Type: audio/wav\nContent-Transfer-Encoding: base64\n\nUklGRg==\n--b1--\n";
}

TEST_F(RealMailServers, MailGoesThroughPostfixAndImapFlagsReachThePbxAsCounters) {
  startAgent("novak", "secret");
  // Svoboda has had no mail yet, so Postfix has made no Maildir for him.
  ASSERT_TRUE(agent->waitForStderr("Mail Maildir " + servers->maildir("svoboda") +
                                       " of mailbox Svoboda is not there (yet)",
                                   30s))
      << agent->stderrText();

  // A slot message to Novak, its Czech subject in Windows-1250.
  ASSERT_TRUE(pbx->writeStdin("message 1 I novak@example.test P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD"
                              "|Zavolejte mi\n"));
  ASSERT_TRUE(servers->waitForMessage("novak", "Subject: =?windows-1250?B?UPjtbGmaIJ5sdZ1vdehr/Q==?=",
                                      60s))
      << agentLog() << servers->logs();
  EXPECT_EQ(messagesWith("novak", "Zavolejte mi"), 1u);
  ASSERT_TRUE(waitForCounters(0, {1, 0, 0})) << pbx->stdoutText();

  ASSERT_TRUE(servers->deliver("novak@example.test", voiceMail())) << servers->error();
  ASSERT_TRUE(waitForCounters(0, {1, 1, 0})) << agentLog();
  // Postfix makes Svoboda's Maildir for his first message, a fax.
  ASSERT_TRUE(servers->deliver("svoboda@example.test",
                               "Subject: fax\nContent-Type: image/tiff\n\nII*\n"))
      << servers->error();
  ASSERT_TRUE(waitForCounters(1, {0, 0, 1})) << agentLog();
  EXPECT_EQ(count(agentLog(), "!Err"), 0u) << agentLog();
  EXPECT_EQ(count(agentLog(), "Svoboda is not there (yet)"), 1u) << agentLog();

  {
    test::ImapClient imap(servers->imapPort());
    ASSERT_TRUE(imap.run("LOGIN novak secret")) << imap.lastLine();
    ASSERT_TRUE(imap.run("SELECT INBOX")) << imap.lastLine();
    const auto voice = imap.search("SUBJECT voicemail");
    ASSERT_EQ(voice.size(), 1u);
    ASSERT_TRUE(imap.run("STORE " + voice[0] + " +FLAGS (\\Seen)")) << imap.lastLine();
    ASSERT_TRUE(waitForCounters(0, {1, 0, 0})) << agentLog();
    const auto unseen = imap.search("UNSEEN");
    ASSERT_EQ(unseen.size(), 1u);
    ASSERT_TRUE(imap.run("STORE " + unseen[0] + " +FLAGS (\\Deleted)")) << imap.lastLine();
    ASSERT_TRUE(imap.run("EXPUNGE")) << imap.lastLine();
    ASSERT_TRUE(waitForCounters(0, {0, 0, 0})) << agentLog();
    imap.run("LOGOUT");
  }

  // While the agent is stopped the voice message is marked unread again;
  // after its start the PBX has the counters as they are.
  stopAgent();
  {
    test::ImapClient imap(servers->imapPort());
    ASSERT_TRUE(imap.run("LOGIN novak secret")) << imap.lastLine();
    ASSERT_TRUE(imap.run("SELECT INBOX")) << imap.lastLine();
    ASSERT_TRUE(imap.run("STORE 1:* -FLAGS (\\Seen)")) << imap.lastLine();
    imap.run("LOGOUT");
  }
  const std::size_t restart = pbx->stdoutText().size();
  startAgent("novak", "secret");
  ASSERT_TRUE(waitForCounters(0, {0, 1, 0}, restart)) << agentLog();
  ASSERT_TRUE(waitForCounters(1, {0, 0, 1}, restart)) << agentLog();

  // A recipient the server does not know: that message alone goes to
  // failed/, said once; the next one goes on.
  ASSERT_TRUE(pbx->writeStdin("message 2 I nobody@example.test Lost|x\n"));
  ASSERT_TRUE(agent->waitForStderr("!Err Mail to nobody@example.test (Lost) not delivered, moved to "
                                   "failed/: SMTP recipient refused: 550 5.1.1",
                                   60s))
      << agent->stderrText();
  ASSERT_TRUE(pbx->writeStdin("message 3 I svoboda@example.test Next|y\n"));
  ASSERT_TRUE(servers->waitForMessage("svoboda", "Subject: Next", 60s)) << agentLog();
  EXPECT_EQ(count(agentLog(), "!Err"), 1u) << agentLog();
  EXPECT_EQ(filesIn("failed", ".msg"), 1u);
  EXPECT_EQ(filesIn("", ".msg"), 0u);
}

TEST_F(RealMailServers, AWrongPasswordIsSaidOnceAndMendedMeanwhileLosesNoMessageNorTrap) {
  startAgent("novak", "wrong");
  ASSERT_TRUE(pbx->writeStdin("message 1 I novak@example.test Outage|kept\n"));
  ASSERT_TRUE(agent->waitForStderr("!Err SMTP login refused: 535", 60s)) << agent->stderrText();
  // Several attempts later the line is still the only one.
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       count(servers->logs(), "authentication failed") < 3 && std::chrono::steady_clock::now() < end;) {
    agent->waitForStderr("\x01 never printed", 200ms);
  }
  ASSERT_GE(count(servers->logs(), "authentication failed"), 3u) << servers->logs();

  // The PBX goes silent: the link-lost trap waits behind the refused login too.
  ASSERT_TRUE(pbx->writeStdin("silent on\n"));
  ASSERT_TRUE(agent->waitForStderr("Mail ops@example.test > link lost", 60s)) << agent->stderrText();
  EXPECT_EQ(filesIn("", ".msg"), 2u);

  // The administrator mends the password on the server's side.
  servers->setPassword("novak", "wrong");
  ASSERT_TRUE(agent->waitForStderr("-OK- Mail delivery works again", 60s)) << agentLog();
  ASSERT_TRUE(servers->waitForMessage("ops", "link lost", 60s)) << agentLog() << servers->logs();
  ASSERT_TRUE(servers->waitForMessage("novak", "Subject: Outage", 60s)) << agentLog();
  EXPECT_EQ(count(agentLog(), "!Err SMTP login refused"), 1u) << agentLog();
  EXPECT_EQ(count(agentLog(), "-OK- Mail delivery works again"), 1u);

  ASSERT_TRUE(pbx->writeStdin("silent off\n"));
  ASSERT_TRUE(servers->waitForMessage("ops", "link back", 60s)) << agentLog();
  ASSERT_TRUE(waitForCounters(0, {1, 0, 0})) << agentLog();

  // The serial device goes away and comes back: a trap each way, and the
  // counters go to the PBX again though no mailbox changed.
  ASSERT_TRUE(pbx->writeStdin("close\n"));
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       messagesWith("ops", "link lost") < 2 && std::chrono::steady_clock::now() < end;) {
    agent->waitForStderr("\x01 never printed", 200ms);
  }
  ASSERT_EQ(messagesWith("ops", "link lost"), 2u) << agentLog();
  const std::size_t back = pbx->stdoutText().size();
  ASSERT_TRUE(pbx->writeStdin("reopen\n"));
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       messagesWith("ops", "link back") < 2 && std::chrono::steady_clock::now() < end;) {
    agent->waitForStderr("\x01 never printed", 200ms);
  }
  ASSERT_EQ(messagesWith("ops", "link back"), 2u) << agentLog();
  ASSERT_TRUE(waitForCounters(0, {1, 0, 0}, back)) << pbx->stdoutText();
  EXPECT_EQ(messagesWith("ops", "link lost"), 2u);
  EXPECT_EQ(messagesWith("novak", "Subject: Outage"), 1u);
}

TEST_F(RealMailServers, AServerThatInsistsOnTlsKeepsTheMessageUntilTheConfigurationIsMended) {
  useServer(servers->tlsPort());
  startAgent("", "");
  ASSERT_TRUE(pbx->writeStdin("message 0 I novak@example.test Secure|over TLS\n"));
  ASSERT_TRUE(agent->waitForStderr(
      "!Err SMTP sender refused: 530 5.7.0 Must issue a STARTTLS command first", 60s))
      << agent->stderrText();
  stopAgent();
  EXPECT_EQ(filesIn("", ".msg"), 1u);
  EXPECT_EQ(filesIn("failed", ".msg"), 0u);

  // STARTTLS now, but the server's certificate is trusted by nobody yet.
  useServer(servers->tlsPort(), true);
  startAgent("", "");
  ASSERT_TRUE(agent->waitForStderr("!Err SMTP server's TLS certificate not trusted", 60s))
      << agent->stderrText();
  stopAgent();
  EXPECT_EQ(filesIn("", ".msg"), 1u);

  useServer(servers->tlsPort(), true, servers->certFile());
  startAgent("", "");
  ASSERT_TRUE(servers->waitForMessage("novak", "Subject: Secure", 60s)) << agentLog() << servers->logs();
  EXPECT_EQ(filesIn("", ".msg"), 0u);
  EXPECT_EQ(count(agentLog(), "!Err"), 2u) << agentLog();
}

}  // namespace
}  // namespace norva
