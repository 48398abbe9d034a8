// Interrupts (SIGINT, SIGTERM, SIGHUP) sent to the command line while it
// waits, while it updates a servo's firmware and while it writes a batch,
// against `servoprog simulate` in a second process. The status is what a
// shell sees: 128 + the signal's number when the program ended by it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "firmware/PackageText.h"
#include "support/Process.h"
#include "support/SealedPackage.h"

namespace servoprog::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A program in the background that the test signals. Stopped and reaped when
// it goes, should the test end early.
class Running {
 public:
  // Standard input from `input` (a terminal, say), output to files in `dir`.
  Running(std::vector<std::string> args, const std::filesystem::path& dir, const std::string& name,
          const std::string& input = "/dev/null")
      : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Running() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGKILL);
    int ignored = 0;
    ::waitpid(pid_, &ignored, 0);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool Started() const { return pid_ > 0; }
  std::string Out() const { return Slurp(out_); }
  std::string Err() const { return Slurp(err_); }
  // Waits until standard output (or error) holds `text`; false after `limit`.
  bool WaitForText(const std::string& text, bool onErr, std::chrono::milliseconds limit = 20s) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while ((onErr ? Err() : Out()).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  void Signal(int number) const { ::kill(pid_, number); }
  // Waits for the end, at most `limit`: the exit status, 128 + the signal
  // that ended it, or -1 when it had to be killed.
  int Finish(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &wstatus, WNOHANG);
      if (done == pid_) break;
      if (done < 0 || std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(2ms);
    }
    pid_ = -1;
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
  }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
};

class InterruptCli : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1), 0); }
  // `servoprog simulate` on a socket in the test's folder; the test can stop
  // and continue it (SIGSTOP, SIGCONT) to hold a reply back.
  std::unique_ptr<Running> Simulate(const std::vector<std::string>& options,
                                    const std::string& name = "sim") {
    const std::string socket = (dir.path() / (name + ".sock")).string();
    std::vector<std::string> args = {SERVOPROG_BIN, "simulate", "--listen", "unix:" + socket};
    args.insert(args.end(), options.begin(), options.end());
    auto sim = std::make_unique<Running>(args, dir.path(), name);
    EXPECT_TRUE(WaitForPath(socket)) << sim->Err();
    device = "unix:" + socket;
    return sim;
  }
  // The number (from 1) of the first report with command `code` ("CB") that
  // `command` sends, from a traced run against a simulator of its own with
  // `options`; 0 when none.
  int FirstReport(const std::string& code, const std::vector<std::string>& options,
                  std::vector<std::string> command) {
    auto probeSim = Simulate(options, "probe");
    command.insert(command.begin(), "--trace");
    auto probe = Start(command, "probe-run");
    EXPECT_EQ(probe->Finish(20s), 0) << probe->Err();
    int sent = 0;
    const std::string trace = probe->Err();
    for (std::size_t at = trace.find(" > 04 "); at != std::string::npos;
         at = trace.find(" > 04 ", at + 1)) {
      ++sent;
      if (trace.compare(at + 6, 2, code) == 0) return sent;
    }
    return 0;
  }
  std::unique_ptr<Running> Start(std::vector<std::string> args, const std::string& name = "run") {
    args.insert(args.begin(), {SERVOPROG_BIN, "--device", device});
    return std::make_unique<Running>(args, dir.path(), name);
  }

  TempDir dir;
  std::string device;
};

struct WaitCase {
  const char* name;
  std::vector<std::string> command;
  int signal;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

class InterruptedWait : public InterruptCli, public ::testing::WithParamInterface<WaitCase> {};

// The adapter is there, the servo never comes, and the wait is an hour long:
// the interrupt ends it at once, says so, and nothing was sent to a servo.
TEST_P(InterruptedWait, EndsAtOnceWithALineAndTheSignalsStatus) {
  const WaitCase& c = GetParam();
  auto sim = Simulate({"--kind", "none"});
  std::string package;
  std::vector<std::string> command = c.command;
  for (std::string& arg : command)
    if (arg == "PACKAGE") arg = package = SealPackage(dir.path(), SimplePackage());
  command.insert(command.begin(), {"--wait-ms", "3600000"});
  auto run = Start(command);
  // Polling has begun: the program is past its start-up.
  ASSERT_TRUE(run->WaitForText("Adapter plug-in!\n", false)) << run->Err();
  std::this_thread::sleep_for(50ms);
  run->Signal(c.signal);
  const auto start = std::chrono::steady_clock::now();
  const int status = run->Finish(5s);
  EXPECT_EQ(status, 128 + c.signal) << run->Out() << run->Err();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  const std::string name = c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  EXPECT_THAT(run->Err(), HasSubstr("Interrupted by " + name +
                                    " while waiting for the adapter and the servo; nothing was "
                                    "changed.\n"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryWait, InterruptedWait,
    ::testing::Values(WaitCase{"InfoCtrlC", {"info"}, SIGINT},
                      WaitCase{"InfoHangUp", {"info"}, SIGHUP},
                      WaitCase{"FlashCtrlC", {"flash", "PACKAGE", "--yes"}, SIGINT},
                      WaitCase{"FlashTerminate", {"flash", "PACKAGE", "--yes"}, SIGTERM},
                      WaitCase{"FlashHangUp", {"flash", "PACKAGE", "--yes"}, SIGHUP},
                      WaitCase{"BatchCtrlC", {"write", "--set", "angle=120", "--each"}, SIGINT},
                      WaitCase{"BatchTerminate", {"write", "--set", "angle=120", "--each"}, SIGTERM}),
    [](const ::testing::TestParamInfo<WaitCase>& each) { return std::string(each.param.name); });

class InterruptedFlash : public InterruptCli, public ::testing::WithParamInterface<int> {};

// An interrupt while the package's lines are sent is taken after the current
// line: the run leaves the boot loader through its failure exit (the leave
// request is the last report sent), logs why, and the program then ends with
// the signal's status.
TEST_P(InterruptedFlash, StopsAfterTheLineAndLeavesTheBootLoader) {
  const int signal = GetParam();
  auto sim = Simulate({});
  const std::string package = SealPackage(dir.path(), SimplePackage("@3010SV 3010", 3000));
  auto run = Start({"--trace", "--timeout-ms", "5000", "flash", package});
  ASSERT_TRUE(run->WaitForText("Update....Don't Remove device!\n", false, 20s)) << run->Err();
  // The adapter holds its reply back while the interrupt comes.
  sim->Signal(SIGSTOP);
  ASSERT_THAT(run->Out(), Not(HasSubstr("Success Update!"))) << "the package was sent too fast";
  run->Signal(signal);
  std::this_thread::sleep_for(200ms);
  sim->Signal(SIGCONT);
  EXPECT_EQ(run->Finish(), 128 + signal) << run->Out() << run->Err();
  EXPECT_THAT(run->Out(), HasSubstr("Update....Don't Remove device!\n"
                                    "Error Update-05 Update interrupted.\n"
                                    "Error Update,please check connect.\n"));
  EXPECT_THAT(run->Out(), Not(HasSubstr("Success Update!")));
  const std::string trace = run->Err();
  const auto last = trace.rfind(" > 04 ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(trace.substr(last + 6, 2), "83") << "the last report sent is not the leave request";
}

INSTANTIATE_TEST_SUITE_P(EverySignal, InterruptedFlash, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& each) {
                           return std::string(each.param == SIGINT    ? "CtrlC"
                                              : each.param == SIGTERM ? "Terminate"
                                                                      : "HangUp");
                         });

// A parameter block goes to the servo in two reports: an interrupt between
// them is taken once the write is complete, never halfway.
TEST_F(InterruptCli, AWriteIsCompletedBeforeTheInterruptIsTaken) {
  const int firstWrite = FirstReport("CB", {}, {"write", "--set", "angle=120"});
  ASSERT_GT(firstWrite, 0);
  // The reply to the first half comes a second late, well within the reply
  // time-out; the interrupt comes meanwhile.
  auto sim = Simulate({"--slow-at", std::to_string(firstWrite), "--slow-ms", "1000"});
  auto run = Start({"--trace", "--timeout-ms", "3000", "write", "--set", "angle=120"});
  ASSERT_TRUE(run->WaitForText(" > 04 CB", true)) << run->Out() << run->Err();
  run->Signal(SIGTERM);
  EXPECT_EQ(run->Finish(), 128 + SIGTERM) << run->Out() << run->Err();
  EXPECT_THAT(run->Out(), HasSubstr("Success write parameter!\n"));

  auto read = Start({"read"}, "read");
  EXPECT_EQ(read->Finish(), 0) << read->Err();
  EXPECT_THAT(read->Out(), HasSubstr("angle = 120"));
}

// Ctrl-C while the update's question waits on the terminal answers No: the
// run leaves the boot loader without erasing anything, and the program ends
// with the interrupt's status.
TEST_F(InterruptCli, CtrlCAtTheUpdatesQuestionAnswersNo) {
  auto sim = Simulate({"--boot-only"});
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string package = SealPackage(dir.path(), SimplePackage());
  auto run = std::make_unique<Running>(
      std::vector<std::string>{SERVOPROG_BIN, "--device", device, "--wait-ms", "300", "flash", package},
      dir.path(), "run", ::ptsname(terminal));
  ASSERT_TRUE(run->WaitForText("[y/N] ", true)) << run->Out() << run->Err();
  run->Signal(SIGINT);
  EXPECT_EQ(run->Finish(), 130) << run->Out() << run->Err();
  ::close(terminal);
  EXPECT_THAT(run->Out(), HasSubstr("Boot Version:V1.3\nError 1032:Firmware upgrade is terminated.\n"));
  EXPECT_THAT(run->Out(), Not(HasSubstr("Update....")));
}

// Ctrl-C while the batch waits for the next servo ends it as a batch ends:
// its summary, and a status that says whether every servo written was ok.
TEST_F(InterruptCli, BatchWaitingForTheNextServoEndsWithItsSummary) {
  auto sim = Simulate({"--batch", "1"});
  auto run = Start({"write", "--set", "angle=120", "--each"});
  ASSERT_TRUE(run->WaitForText("plug in the next one", true)) << run->Out() << run->Err();
  run->Signal(SIGINT);
  EXPECT_EQ(run->Finish(5s), 0) << run->Out() << run->Err();
  EXPECT_THAT(run->Out(), HasSubstr("servo 1: name \"SERVO 01\", made 2021/9/3, firmware V01130A: ok\n"));
  EXPECT_THAT(run->Out(), HasSubstr("\n1 servo written: 1 ok, 0 failed (interrupted)\n"));
}

// Ctrl-C while a servo is written: that servo's line and the summary, then
// the interrupt's status; the next servo on the bench is not written.
TEST_F(InterruptCli, BatchInterruptedDuringAWriteEndsWithTheSignalsStatus) {
  const int firstWrite =
      FirstReport("CB", {"--batch", "1"}, {"write", "--set", "angle=120", "--each", "--count", "1"});
  ASSERT_GT(firstWrite, 0);

  // The write of the first servo gets no reply; the interrupt comes while
  // the program waits for it.
  auto sim = Simulate({"--batch", "2", "--swap-ms", "0", "--silent-at", std::to_string(firstWrite)});
  auto run = Start({"--trace", "--timeout-ms", "1500", "write", "--set", "angle=120", "--each"});
  ASSERT_TRUE(run->WaitForText(" > 04 CB", true)) << run->Out() << run->Err();
  run->Signal(SIGINT);
  EXPECT_EQ(run->Finish(), 130) << run->Out() << run->Err();
  EXPECT_THAT(run->Out(), HasSubstr("servo 1: name \"SERVO 01\""));
  EXPECT_THAT(run->Out(), HasSubstr("1 servo written: 0 ok, 1 failed (interrupted)\n"));
  EXPECT_THAT(run->Out(), Not(HasSubstr("servo 2")));
}

}  // namespace
}  // namespace servoprog::test
