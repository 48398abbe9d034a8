// `servoprog devices` against `servoprog simulate` over a real Unix socket:
// two processes, as a user would run them; and the exit statuses of devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace servoprog::test {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/servoprog-cli-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts SERVOPROG_BIN with `args`, standard output and error going to files.
pid_t Start(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  std::vector<std::string> all{SERVOPROG_BIN};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, SERVOPROG_BIN, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status, or -1 when the process did not exit normally.
int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct RunResult {
  int status;
  std::string out, err;
};

RunResult RunServoprog(const TempDir& dir, const std::vector<std::string>& args) {
  pid_t pid = Start(args, dir.File("out.txt"), dir.File("err.txt"));
  EXPECT_GT(pid, 0);
  int status = WaitExit(pid);
  return {status, ReadFile(dir.File("out.txt")), ReadFile(dir.File("err.txt"))};
}

TEST(DevicesCliTest, ListsTheAdapterThatSimulateServesAndSimulateStopsCleanly) {
  TempDir dir;
  const std::string sock = dir.File("a.sock");
  pid_t simulator = Start({"simulate", "--listen", "unix:" + sock, "--product", "Rig Adapter 9"},
                          dir.File("sim.out"), dir.File("sim.err"));
  ASSERT_GT(simulator, 0);
  // Bounded wait for the listening socket (not a measurement).
  for (int i = 0; i < 1000 && !fs::exists(sock); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(sock)) << ReadFile(dir.File("sim.err"));

  RunResult run = RunServoprog(dir, {"--device", "unix:" + sock, "devices"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("unix:" + sock), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("0471:13AA"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Rig Adapter 9"), std::string::npos) << run.out;

  ASSERT_EQ(kill(simulator, SIGTERM), 0);
  EXPECT_EQ(WaitExit(simulator), 0);
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_NE(ReadFile(dir.File("sim.err")).find("listening on unix:" + sock), std::string::npos);
}

struct ExitCase {
  const char* name;
  std::vector<std::string> args;  // "@" is replaced by the temporary directory
  int status;
  std::string errPart;
};

class DevicesExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(DevicesExitTest, ExitStatusAndMessage) {
  TempDir dir;
  std::vector<std::string> args = GetParam().args;
  for (auto& a : args)
    if (auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir.File(""));
  RunResult run = RunServoprog(dir, args);
  EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
  EXPECT_NE(run.err.find(GetParam().errPart), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DevicesExitTest,
    ::testing::Values(
        ExitCase{"InProcessAdapter", {"--device", "sim", "devices"}, 0, ""},
        ExitCase{
            "NobodyListening", {"--device", "unix:@none.sock", "devices"}, 3, "No adapter found"},
        ExitCase{"UnknownSource", {"--device", "usb", "devices"}, 2, "unknown device source"},
        ExitCase{"RemoteHost", {"--device", "tcp:192.168.1.5:4000", "devices"}, 2, "loopback"},
        ExitCase{
            "SimulateOnRemoteHost", {"simulate", "--listen", "tcp:10.1.1.1:4000"}, 2, "loopback"},
        ExitCase{"SimulateBadKind",
                 {"simulate", "--listen", "unix:@s.sock", "--kind", "type5"},
                 2,
                 "--kind"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace servoprog::test
