// The command line's wait: woken by a notification from another thread, a
// readable descriptor, a recorded interrupt or its deadline, and consuming
// its notifications so the next wait is not woken by old ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/EventWait.h"
#include "common/Signals.h"

namespace servoprog::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Far enough that reaching it means the wake-up never came.
constexpr auto GUARD = 60s;

bool Readable(int fd) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, 0) == 1;
}

TEST(EventWaitTest, ANotificationFromAnotherThreadWakesTheWaitOnce) {
  EventWait wait;
  std::thread other([&] { wait.Notify(); });
  EXPECT_EQ(wait.WaitUntil(SteadyClock::now() + GUARD), EventWait::ewNotified);
  other.join();
  EXPECT_EQ(wait.WaitUntil(SteadyClock::now()), EventWait::ewDeadline) << "the notification was consumed";

  // More notifications than the pipe holds neither block nor wake twice.
  for (int i = 0; i < 200000; ++i) wait.Notify();
  EXPECT_EQ(wait.WaitUntil(SteadyClock::now() + GUARD), EventWait::ewNotified);
  EXPECT_EQ(wait.WaitUntil(SteadyClock::now()), EventWait::ewDeadline);
}

TEST(EventWaitTest, AReadableDescriptorWakesTheWaitAndIsLeftToTheCaller) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  EventWait wait;
  EXPECT_EQ(wait.WaitUntil(SteadyClock::now() + 1ms, pipe[0]), EventWait::ewDeadline);
  std::thread other([&] {
    const char byte = 7;
    EXPECT_EQ(::write(pipe[1], &byte, 1), 1);
  });
  EXPECT_EQ(wait.WaitUntil(SteadyClock::now() + GUARD, pipe[0]), EventWait::ewReadable);
  other.join();
  EXPECT_TRUE(Readable(pipe[0])) << "the wait read the caller's descriptor";
  // A notification comes before a readable descriptor, then the descriptor again.
  wait.Notify();
  EXPECT_EQ(wait.WaitUntil(SteadyClock::now() + GUARD, pipe[0]), EventWait::ewNotified);
  EXPECT_EQ(wait.WaitUntil(SteadyClock::now() + GUARD, pipe[0]), EventWait::ewReadable);
  // An ended stream wakes it too.
  char byte = 0;
  ASSERT_EQ(::read(pipe[0], &byte, 1), 1);
  ::close(pipe[1]);
  EXPECT_EQ(wait.WaitUntil(SteadyClock::now() + GUARD, pipe[0]), EventWait::ewReadable);
  ::close(pipe[0]);
}

TEST(EventWaitTest, TheDeadlineEndsTheWaitNeverBeforeIt) {
  EventWait wait;
  for (auto span : {0ms, 1ms, 30ms}) {
    const auto deadline = SteadyClock::now() + span;
    EXPECT_EQ(wait.WaitUntil(deadline), EventWait::ewDeadline);
    EXPECT_GE(SteadyClock::now(), deadline) << span.count() << " ms";
  }
  EXPECT_EQ(wait.WaitUntil(SteadyClock::now() - 1s), EventWait::ewDeadline) << "one in the past";
}

// Handlers and the recorded interrupt belong to the whole program: each
// case runs in a child of its own and says by its exit status what failed.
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

TEST(EventWaitTest, ARecordedInterruptEndsTheWaitAtOnceBeforeAnythingElse) {
  const int status = InChild([] {
    InstallInterruptHandling();
    InterruptsDeferred deferred;
    EventWait wait;
    // One that comes while the wait is under way.
    std::thread other([] { ::kill(::getpid(), SIGTERM); });
    const auto first = wait.WaitUntil(SteadyClock::now() + GUARD);
    other.join();
    if (first != EventWait::ewInterrupted) return 10;
    // One already recorded wins over a notification and a readable descriptor.
    int pipe[2];
    if (::pipe(pipe) != 0 || ::write(pipe[1], "x", 1) != 1) return 11;
    wait.Notify();
    if (wait.WaitUntil(SteadyClock::now() + GUARD, pipe[0]) != EventWait::ewInterrupted) return 12;
    // Dealt with, it wakes nobody again.
    ClearInterrupt();
    if (wait.WaitUntil(SteadyClock::now() + GUARD, pipe[0]) != EventWait::ewReadable) return 13;
    if (wait.WaitUntil(SteadyClock::now() + 1ms) != EventWait::ewDeadline) return 14;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace servoprog::test
