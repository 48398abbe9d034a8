// The interrupt layer, each case in a child process of its own (handlers and
// the recorded interrupt are the whole program's): deferred interrupts are
// recorded and wake a wait; an interrupt taken at once removes the
// registered temporary files, says what it cut short and ends the program
// as the signal would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/Signals.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs `body` in a fresh child with every interrupt signal at its default;
// returns the child's wait status.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) ::signal(number, SIG_DFL);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool Readable(int fd) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, 0) == 1;
}

TEST(SignalsTest, DeferredInterruptIsRecordedFirstOneKeptAndWakesTheWait) {
  const int status = InChild([] {
    InstallInterruptHandling();
    InterruptsDeferred deferred;
    if (InterruptSignal() != 0 || Readable(InterruptDescriptor())) return 10;
    ::raise(SIGTERM);
    ::raise(SIGINT);
    if (InterruptSignal() != SIGTERM) return 11;  // the first is kept
    if (!Readable(InterruptDescriptor())) return 12;
    if (!WaitForInterrupt(60s)) return 13;
    ClearInterrupt();
    if (InterruptSignal() != 0 || Readable(InterruptDescriptor())) return 14;
    if (WaitForInterrupt(10ms)) return 15;
    // One that comes while a wait is under way ends it.
    std::thread later([] {
      std::this_thread::sleep_for(50ms);
      ::kill(::getpid(), SIGHUP);
    });
    const bool woken = WaitForInterrupt(60s);
    later.join();
    if (!woken || InterruptSignal() != SIGHUP) return 16;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct EndCase {
  const char* name;
  int signal;
  bool deferred;  // deferred first, then ended by EndByInterrupt
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class SignalsEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SignalsEnd, RemovesTheTemporaryFilesAndEndsAsTheSignalWould) {
  const EndCase& c = GetParam();
  TempDir dir;
  const fs::path temp = dir.path() / ".sp-temp.tmp", kept = dir.path() / "kept.tmp";
  const fs::path said = dir.path() / "stderr.txt";
  const int status = InChild([&] {
    InstallInterruptHandling();
    const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int errFile = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (folder < 0 || errFile < 0 || ::dup2(errFile, STDERR_FILENO) < 0) return 3;
    for (const fs::path& path : {temp, kept}) ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
    if (RegisterTempFile(folder, temp.filename().c_str()) < 0) return 4;
    UnregisterTempFile(RegisterTempFile(folder, kept.filename().c_str()));
    SetInterruptContext(" while testing.");
    if (c.deferred) {
      {
        InterruptsDeferred deferred;
        ::raise(c.signal);
      }
      EndByInterrupt(InterruptSignal());
    }
    ::raise(c.signal);
    return 5;  // not reached
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), c.signal);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(fs::exists(kept)) << "a file no longer registered was removed";
  // Taken at once it says what it cut short; a program that dealt with a
  // deferred one has said so itself.
  EXPECT_EQ(Slurp(said), c.deferred ? std::string()
                                    : "Interrupted by " + std::string(SignalName(c.signal)) +
                                          " while testing.\n");
}

INSTANTIATE_TEST_SUITE_P(Interrupts, SignalsEnd,
                         ::testing::Values(EndCase{"CtrlCAtOnce", SIGINT, false},
                                           EndCase{"TerminateAtOnce", SIGTERM, false},
                                           EndCase{"HangUpAtOnce", SIGHUP, false},
                                           EndCase{"TerminateDeferred", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<EndCase>& each) {
                           return std::string(each.param.name);
                         });

TEST(SignalsTest, HeldInterruptsWaitUntilTheOutermostHoldEnds) {
  const int status = InChild([] {
    InstallInterruptHandling();
    InterruptsDeferred deferred;
    {
      InterruptsHeld outer;
      {
        InterruptsHeld inner;
        ::raise(SIGINT);
      }
      if (InterruptSignal() != 0) return 10;  // still held
    }
    return InterruptSignal() == SIGINT ? 0 : 11;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace servoprog::test
