// Interrupts on POSIX systems: SIGINT, SIGTERM and SIGHUP. The handler only
// does what is safe in a signal handler: atomics, unlinkat, write, sigaction
// and raise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/Signals.h"
#include "common/SignalsShared.h"

namespace servoprog {

namespace interrupts {

void RemoveTempFile(int folder, const char* name) {
  ::unlinkat(folder, name, 0);
}

void Say(const char* text) {
  const std::size_t size = std::strlen(text);
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text, size);
}

void WakeWaiters() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(g_wake[1], &byte, 1);
}

void DrainWake() {
  char bytes[16];
  while (g_wake[0] >= 0 && ::read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

bool WaitForWake(int milliseconds) {
  pollfd wake{g_wake[0], POLLIN, 0};
  return ::poll(&wake, g_wake[0] >= 0 ? 1 : 0, milliseconds) > 0;
}

const char* PlatformSignalName(int number) {
  return number == SIGHUP ? "SIGHUP" : "a signal";
}

namespace {

constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The calling thread's signal mask from before its outermost InterruptsHeld.
thread_local sigset_t t_heldPrevious;

void RestoreDefault(int number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
}

extern "C" void OnInterrupt(int number) {
  const int savedErrno = errno;
  if (DeferInterrupt(number)) {
    errno = savedErrno;
    return;
  }
  CleanUpForInterrupt(number);
  // Blocked while this handler runs; delivered with the default action on return.
  RestoreDefault(number);
  ::raise(number);
  errno = savedErrno;
}

}  // namespace

void HoldInterrupts() {
  sigset_t held;
  sigemptyset(&held);
  for (int number : INTERRUPT_SIGNALS) sigaddset(&held, number);
  pthread_sigmask(SIG_BLOCK, &held, &t_heldPrevious);
}

void ReleaseInterrupts() {
  pthread_sigmask(SIG_SETMASK, &t_heldPrevious, nullptr);
}

void EndProcessAs(int number) {
  RestoreDefault(number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  ::_exit(128 + number);
}

}  // namespace interrupts

using namespace interrupts;

void InstallInterruptHandling() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // Interrupted system calls go on: a deferred interrupt is seen at the next
  // event, never as a failed read or write.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int number : INTERRUPT_SIGNALS) sigaddset(&action.sa_mask, number);
  for (int number : INTERRUPT_SIGNALS) {
    struct sigaction previous {};
    if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(number, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

bool WaitForInputUnlessInterrupted() {
  if (g_deferred.load() == 0) return true;
  for (;;) {
    if (InterruptSignal() != 0) return false;
    pollfd wait[2] = {{STDIN_FILENO, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    if (::poll(wait, 2, -1) < 0 && errno != EINTR) return true;  // let the read say why
    if (wait[0].revents != 0) return true;
    // A byte left over from an interrupt already cleared wakes nobody.
    if (wait[1].revents != 0 && InterruptSignal() == 0) DrainWake();
  }
}

void StartThreadWithoutInterrupts(std::function<void()> run) {
  // The new thread inherits the signal mask in force when it starts.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread(std::move(run)).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void IgnoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace servoprog
