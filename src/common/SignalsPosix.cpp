// Interrupts on POSIX systems: SIGINT, SIGTERM and SIGHUP. The handler only
// does what is safe in a signal handler: atomics, unlinkat, write, sigaction
// and raise.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/Signals.h"

namespace servoprog {

namespace {

constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
static_assert(std::atomic<const char*>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

std::atomic<int> g_deferred{0};  // live InterruptsDeferred objects
std::atomic<int> g_signal{0};    // the interrupt recorded while deferred
std::atomic<const char*> g_context{nullptr};
int g_wake[2] = {-1, -1};  // the self-pipe: read end, write end

// Live temporary files. A slot's folder is -1 when free, -2 while being
// filled; its name is complete before the folder is stored, so the handler
// only ever sees whole entries.
constexpr std::size_t TEMP_NAME_SIZE = 64;
struct TempSlot {
  std::atomic<int> folder{-1};
  char name[TEMP_NAME_SIZE] = {};
};
constexpr int TEMP_SLOTS = 64;
TempSlot g_temps[TEMP_SLOTS];

void RemoveTempFiles() {
  for (TempSlot& slot : g_temps) {
    const int folder = slot.folder.load(std::memory_order_acquire);
    if (folder >= 0) ::unlinkat(folder, slot.name, 0);
  }
}

void Say(const char* text) {
  const std::size_t size = std::strlen(text);
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text, size);
}

extern "C" void OnInterrupt(int number) {
  const int savedErrno = errno;
  if (g_deferred.load() > 0) {
    int none = 0;
    g_signal.compare_exchange_strong(none, number);
    if (g_wake[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(g_wake[1], &byte, 1);
    }
    errno = savedErrno;
    return;
  }
  RemoveTempFiles();
  if (const char* context = g_context.load()) {
    Say("Interrupted by ");
    Say(SignalName(number));
    Say(context);
    Say("\n");
  }
  // Blocked while this handler runs; delivered with the default action on return.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  ::raise(number);
  errno = savedErrno;
}

void DrainWake() {
  char bytes[16];
  while (g_wake[0] >= 0 && ::read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

// The calling thread's held-off state, for nesting.
thread_local int t_heldDepth = 0;
thread_local sigset_t t_heldPrevious;

}  // namespace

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

InterruptsDeferred::InterruptsDeferred() {
  g_deferred.fetch_add(1);
}

InterruptsDeferred::~InterruptsDeferred() {
  g_deferred.fetch_sub(1);
}

int InterruptSignal() {
  return g_signal.load();
}

void ClearInterrupt() {
  DrainWake();
  g_signal.store(0);
}

int InterruptDescriptor() {
  return g_wake[0];
}

bool WaitForInterrupt(std::chrono::milliseconds timeout) {
  using SteadyClock = std::chrono::steady_clock;
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    if (InterruptSignal() != 0) return true;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    pollfd wake{g_wake[0], POLLIN, 0};
    const int ready = ::poll(&wake, g_wake[0] >= 0 ? 1 : 0, left > 0 ? static_cast<int>(left) : 0);
    // A byte left over from an interrupt already cleared wakes nobody.
    if (ready > 0 && InterruptSignal() == 0) DrainWake();
    if (left <= 0) return InterruptSignal() != 0;
  }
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

void SetInterruptContext(const char* text) {
  g_context.store(text);
}

const char* SignalName(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

void EndByInterrupt(int number) {
  std::fflush(stdout);
  std::fflush(stderr);
  RemoveTempFiles();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  ::_exit(128 + number);
}

int RegisterTempFile(int folder, const char* name) {
  if (std::strlen(name) >= TEMP_NAME_SIZE) return -1;
  for (int i = 0; i < TEMP_SLOTS; ++i) {
    int expected = -1;
    if (!g_temps[i].folder.compare_exchange_strong(expected, -2)) continue;
    std::snprintf(g_temps[i].name, TEMP_NAME_SIZE, "%s", name);
    g_temps[i].folder.store(folder, std::memory_order_release);
    return i;
  }
  return -1;
}

void UnregisterTempFile(int entry) {
  if (entry >= 0 && entry < TEMP_SLOTS) g_temps[entry].folder.store(-1, std::memory_order_release);
}

InterruptsHeld::InterruptsHeld() {
  if (t_heldDepth++ > 0) return;
  sigset_t held;
  sigemptyset(&held);
  for (int number : INTERRUPT_SIGNALS) sigaddset(&held, number);
  pthread_sigmask(SIG_BLOCK, &held, &t_heldPrevious);
}

InterruptsHeld::~InterruptsHeld() {
  if (--t_heldDepth > 0) return;
  pthread_sigmask(SIG_SETMASK, &t_heldPrevious, nullptr);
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
