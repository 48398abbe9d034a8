// servoprog flash: the update run driven from the command line, against the
// in-process virtual adapter and against `servoprog simulate` in another
// process, whose servo keeps its new firmware for the next command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/PackageText.h"
#include "firmware/XAes.h"
#include "support/Process.h"
#include "support/SealedPackage.h"

namespace servoprog::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class FlashCli : public ::testing::Test {
 protected:
  // The package text sealed with the default key and check byte.
  std::string Package(const std::string& text, const std::string& name = "p.sfw") {
    std::string path = SealPackage(dir.path(), text, name);
    EXPECT_FALSE(path.empty());
    return path;
  }
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), SERVOPROG_BIN);
    return RunProcess(args, dir.path());
  }

  TempDir dir;
};

TEST_F(FlashCli, FlashesTheIdentifiedServoWithTheLogOnStandardOutput) {
  const ProcessResult r = Run({"--device", "sim", "flash", Package(SimplePackage("@3010SV 3010", 64))});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Info:USB Servo Adapter V1.2\nAdapter plug-in!\nServo plug-in!\nBoot Version:V1.3\n"
            "Update....Don't Remove device!\nSuccess Update!\n");
  // Standard error is no terminal here: no progress bar.
  EXPECT_EQ(r.err, "");
}

TEST_F(FlashCli, AnUnidentifiedServoIsAskedAboutAndOnlyYesFlashesIt) {
  Simulator sim(dir.path(), {"--boot-only"});
  ASSERT_TRUE(sim.Listening()) << sim.Err();
  const std::string package = Package(SimplePackage());

  // No terminal and no --yes answers No: nothing is erased, exit 1.
  ProcessResult no = Run({"--device", sim.Device(), "--wait-ms", "300", "flash", package});
  EXPECT_EQ(no.status, 1) << no.out << no.err;
  EXPECT_THAT(no.out, HasSubstr("Boot Version:V1.3\nError 1032:Firmware upgrade is terminated.\n"));
  EXPECT_THAT(no.err, HasSubstr("suitable for module [ SV3010 ]"));
  EXPECT_THAT(no.err, HasSubstr("answered No"));

  ProcessResult yes =
      Run({"--device", sim.Device(), "--wait-ms", "300", "flash", package, "--yes"});
  ASSERT_EQ(yes.status, 0) << yes.out << yes.err;
  EXPECT_THAT(yes.out, HasSubstr("Update....Don't Remove device!\nSuccess Update!\n"));
  EXPECT_THAT(yes.err, HasSubstr("No servo identified"));

  // The servo's application runs again, with its new firmware.
  ProcessResult info = Run({"--device", sim.Device(), "--wait-ms", "2000", "info"});
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_THAT(info.out, HasSubstr("firmware = V01130B"));
}

struct FlashRefusal {
  const char* name;
  std::string package;  // empty: the file is missing
  std::vector<std::string> options;
  int status;
  const char* message;
};

// Failure messages name the row, not its bytes.
void PrintTo(const FlashRefusal& row, std::ostream* os) { *os << row.name; }

class FlashRefused : public FlashCli, public ::testing::WithParamInterface<FlashRefusal> {};

TEST_P(FlashRefused, BeforeTheAdapterIsTouched) {
  const FlashRefusal& c = GetParam();
  const std::string path = c.package.empty() ? (dir.path() / "missing.sfw").string()
                                             : Package(c.package);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"flash", path});
  const ProcessResult r = Run(args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(c.message));
  EXPECT_THAT(r.out, Not(HasSubstr("Boot Version")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlashRefused,
    ::testing::Values(
        FlashRefusal{"missing_file", "", {"--device", "sim"}, 2, "missing.sfw"},
        FlashRefusal{"wrong_key", SimplePackage(), {"--device", "sim", "--key-byte", "11"}, 2,
                     "wrong key"},
        FlashRefusal{"damaged_record",
                     "@3010SV3010\n$0001\n" + HexRecord(0, 0, Counting(16), 1) + "\n",
                     {"--device", "sim"}, 2, "line 3: the record's checksum"},
        FlashRefusal{"no_adapter", SimplePackage(), {"--device", "unix:/nonexistent/a.sock",
                     "--wait-ms", "200"}, 3, "no adapter ready"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FlashCli, AnAdapterLostMidRunFailsThatLineWithExitOne) {
  // Reports: settings, identify, two block chunks, boot entry, key, the
  // erase of line 1; the adapter is gone at the record of line 2.
  Simulator sim(dir.path(), {"--remove-at", "8"});
  ASSERT_TRUE(sim.Listening()) << sim.Err();
  const ProcessResult r = Run({"--device", sim.Device(), "flash", Package(SimplePackage())});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Update....Don't Remove device!\nError Update-02 Write error.\n"
                               "-->0x00 at 2 line\nError Update,please check connect.\n"));
}

TEST_F(FlashCli, ARunRefusedForAFailedPollExitsOne) {
  // The first poll gets no answer: the poll stays failed and the update is
  // refused with its line. The reply timeout outlasts the wait, so no second
  // poll can mend it first.
  Simulator sim(dir.path(), {"--silent-at", "2"});
  ASSERT_TRUE(sim.Listening()) << sim.Err();
  const ProcessResult r = Run({"--device", sim.Device(), "--timeout-ms", "1000", "--wait-ms", "1000",
                               "flash", Package(SimplePackage())});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Error :Please check connect of module!\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Boot Version")));
}

// Runs servoprog with standard error on a pseudo-terminal and standard output
// into a file; `err` is what the terminal received.
ProcessResult RunWithTerminal(std::vector<std::string> args, const std::filesystem::path& dir) {
  ProcessResult result;
  args.insert(args.begin(), SERVOPROG_BIN);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string terminal = ptsname(master);
  const std::string out = (dir / "run.out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid > 0) {
    // Read while it runs, so a full terminal never stalls it.
    int wstatus = 0;
    bool exited = false;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 10) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
          result.err.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (exited) break;  // the terminal's other end is closed
        // Closed before the program has ended (a sanitizer's exit checks
        // take a while): wait for the end instead of spinning on the hang-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!exited && waitpid(pid, &wstatus, WNOHANG) == pid) {
        exited = true;
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      } else if (exited) {
        break;
      }
    }
    if (!exited) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
    }
  }
  close(master);
  result.out = Slurp(out);
  return result;
}

TEST_F(FlashCli, OnATerminalTheBarIsClearedAndNotDrawnAgainAfterSuccess) {
  const ProcessResult r =
      RunWithTerminal({"--device", "sim", "flash", Package(SimplePackage("@3010SV 3010", 8))},
                      dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Update....Don't Remove device!\nSuccess Update!\n"));
  EXPECT_THAT(r.err, HasSubstr("lines)")) << "the bar is drawn while lines are sent";
  // After the last line the bar is erased and nothing follows.
  const std::string erase = "\r\033[2K";
  ASSERT_GE(r.err.size(), erase.size());
  EXPECT_EQ(r.err.substr(r.err.size() - erase.size()), erase) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("100%")));
}

TEST_F(FlashCli, AWrongModelFailsWithItsLineAndExitOne) {
  const ProcessResult r = Run({"--device", "sim", "flash", Package(SimplePackage("@4020SV4020"))});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("Boot Version:V1.3\nError 1030:Firmware is incorrect.\n"));
}

}  // namespace
}  // namespace servoprog::test
