// Where the agent keeps what it writes: the data directory, chosen for each
// way of running, and the refusal of a work directory others may write in.
#include "platform/linux/data_directory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/installed_copy.h"
#include "support/notify_socket.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace norva {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(DataDirectory,
     IsTheStateDirectoryUnderSystemdTheInstalledOneForThePackageElseBesideTheProgram) {
  test::TempDir root;
  for (const char* d : {"opt/norva-agent", "tree", "var/lib/norva-agent", "home/.local/share"}) {
    fs::create_directories(root.file(d));
  }
  root.write("opt/norva-agent/NAgent", "");
  root.write("tree/NAgent", "");
  fs::create_directories(root.file("usr/bin"));
  fs::create_symlink(root.file("opt/norva-agent/NAgent"), root.file("usr/bin/norva-agent"));

  DataDirectory::Facts packaged;
  packaged.programPath = root.file("opt/norva-agent/NAgent");
  packaged.packagedCommand = root.file("usr/bin/norva-agent");
  packaged.installedDataDir = root.file("var/lib/norva-agent");
  packaged.userDataHome = root.file("home/.local/share");
  DataDirectory::Facts tree = packaged;
  tree.programPath = root.file("tree/NAgent");

  DataDirectory::Facts service = packaged;
  service.stateDirectory = "/var/lib/norva-agent";
  EXPECT_EQ(DataDirectory::locate(service), "/var/lib/norva-agent");
  service.programPath = tree.programPath;
  EXPECT_EQ(DataDirectory::locate(service), "/var/lib/norva-agent");

  EXPECT_EQ(DataDirectory::locate(tree), root.file("tree"));
  EXPECT_EQ(DataDirectory::locate(packaged), root.file("var/lib/norva-agent"));
  const std::string own = root.file("home/.local/share/norva-agent");
  // The service's folder seen by another user (root too): the user's own folder,
  // so that no file there ends up one the service cannot write.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(root.file("var/lib/norva-agent").c_str(), 4243, 4243), 0);
    EXPECT_EQ(DataDirectory::locate(packaged), own);
  }
  fs::remove(root.file("var/lib/norva-agent"));
  EXPECT_EQ(DataDirectory::locate(packaged), own);
  EXPECT_FALSE(fs::exists(own)) << "deciding makes nothing";
  ASSERT_TRUE(DataDirectory::make(own));
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(DataDirectory::make(own));  // already there
}

TEST(DataDirectory, AFolderAnotherUserOwnsOrOthersMayWriteInHoldsNoPrivateFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders other owners";
  test::TempDir dir;
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    const char* problem;  // after the path
  } cases[] = {
      {"own", 0755, 0, 0, ""},
      {"own-group-writable", 0775, 0, 0, ""},  // the user's own group
      {"everybody", 0777, 0, 0, " is writable by other users"},
      {"tmp-like", 01777, 0, 0, " is writable by other users"},
      {"other-group", 0775, 0, 4242, " is writable by other users"},
      {"other-group-read", 0755, 0, 4242, ""},
      {"other-owner", 0700, 4243, 0, " belongs to another user (uid 4243)"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.group == 0 ? ::getegid() : c.group), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const std::string problem = DataDirectory::privateFolderProblem(path);
    EXPECT_EQ(problem, *c.problem ? path + c.problem : "") << c.name;
  }
  dir.write("file", "");
  EXPECT_EQ(DataDirectory::privateFolderProblem(dir.file("file")),
            dir.file("file") + " is not a folder");
  EXPECT_EQ(DataDirectory::privateFolderProblem(dir.file("missing")), "");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// As systemd starts the packaged service: StateDirectory= set, the working
// folder "/", the configuration's paths relative.
TEST(DataDirectoryE2E, UnderSystemdRecordsAndTheMailQueueLandInTheStateDirectory) {
  test::InstalledCopy copy;
  test::TempDir state;
  test::TempDir working;
  const std::string link = copy.dir.file("ttyPBX");
  test::Process pbx(test::Process::WithStdio{}, copy.dir.file("pbxsim"), {"--link", link});
  ASSERT_TRUE(pbx.waitForStdout("pty ", 10s)) << pbx.stderrText();
  ASSERT_TRUE(pbx.writeStdin("record 21 0044123456 00:01:12\n"));
  state.write("agentz4.ini", "[Smtp]\nServer=smtp://127.0.0.1:9\nFrom=pbx@example.com\n");
  copy.dir.write("NAgent.INI", "[Set]\nLang=Eng\nUctFile=DATA.NEW\n[Devices]\nCOM2=" + link +
                                   "\n[Timer]\nURIntervalBezDat=300\n"
                                   "[M602]\nCestaKeKonfiguraciMail602=agentz4.ini\n");
  std::vector<std::string> env = test::serviceEnv();
  env.push_back("STATE_DIRECTORY=" + state.path());
  test::Process agent(copy.program(), {"/service"}, env, working.path());
  ASSERT_TRUE(agent.waitForStderr("-OK- Mail gateway started", 10s)) << agent.stderrText();

  std::string content;
  for (int i = 0; i < 100 && content.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    content = readFile(state.file("DATA.NEW"));
  }
  EXPECT_EQ(content, "21 0044123456 00:01:12\r\n") << agent.stderrText();
  EXPECT_TRUE(fs::is_directory(state.file("agentz4/spool")));
  EXPECT_TRUE(fs::is_empty(working.path()));
  EXPECT_FALSE(fs::exists(copy.dir.file("DATA.NEW")));
  EXPECT_FALSE(fs::exists(copy.dir.file("agentz4")));
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(10s), std::optional<int>(0)) << agent.stderrText();
}

TEST(DataDirectoryE2E, AWorkDirectoryOthersMayWriteInIsRefusedWithOneErrLine) {
  test::InstalledCopy copy;
  const std::string open = copy.dir.file("open");
  fs::create_directories(open);
  fs::permissions(open, fs::perms::all);
  copy.dir.write("agentz4.ini", "[Smtp]\nServer=smtp://127.0.0.1:9\nFrom=pbx@example.com\n");
  copy.dir.write("NAgent.INI",
                 "[Set]\nLang=Eng\n"
                 "[M602]\nCestaKeKonfiguraciMail602=agentz4.ini\n"
                 "CestaKPracovnimuAdresari=open\n");
  test::Process agent(copy.program(), {"/service"}, test::serviceEnv());
  const std::string line =
      "!Err Mail gateway could not be started (" + open + " is writable by other users)\n";
  ASSERT_TRUE(agent.waitForStderr(line, 10s)) << agent.stderrText();
  EXPECT_FALSE(fs::exists(open + "/agentz4")) << "the library never saw it";
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(10s), std::optional<int>(0)) << agent.stderrText();
  const std::string& err = agent.stderrText();
  EXPECT_EQ(err.find("!Err Mail gateway"), err.rfind("!Err Mail gateway")) << err;
}

}  // namespace
}  // namespace norva
