// Interrupts: the bookkeeping that is the same on every system. What reaches
// the system (the handler, the wake-up channel, holding interrupts off,
// removing a file) is in SignalsPosix.cpp and SignalsWindows.cpp.
#include "common/Signals.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "common/SignalsShared.h"

namespace servoprog {

namespace interrupts {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
static_assert(std::atomic<const char*>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

std::atomic<int> g_deferred{0};
std::atomic<int> g_signal{0};
std::atomic<const char*> g_context{nullptr};
int g_wake[2] = {-1, -1};

namespace {

// Live temporary files: `name` in the open folder `folder`. A slot's folder
// is -1 when free, -2 while being filled; its name is complete before the
// folder is stored, so the handler only ever sees whole entries.
constexpr std::size_t TEMP_NAME_SIZE = 64;
struct TempSlot {
  std::atomic<int> folder{-1};
  char name[TEMP_NAME_SIZE] = {};
};
constexpr int TEMP_SLOTS = 64;
TempSlot g_temps[TEMP_SLOTS];

// The calling thread's held-off depth, for nesting.
thread_local int t_heldDepth = 0;

}  // namespace

void RemoveTempFiles() {
  for (TempSlot& slot : g_temps) {
    const int folder = slot.folder.load(std::memory_order_acquire);
    if (folder >= 0) RemoveTempFile(folder, slot.name);
  }
}

bool DeferInterrupt(int number) {
  if (g_deferred.load() <= 0) return false;
  int none = 0;
  g_signal.compare_exchange_strong(none, number);
  if (g_wake[1] >= 0) WakeWaiters();
  return true;
}

void CleanUpForInterrupt(int number) {
  RemoveTempFiles();
  if (const char* context = g_context.load()) {
    Say("Interrupted by ");
    Say(SignalName(number));
    Say(context);
    Say("\n");
  }
}

}  // namespace interrupts

using namespace interrupts;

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
  if (g_wake[0] >= 0) DrainWake();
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
    const bool woken = WaitForWake(left > 0 ? static_cast<int>(left) : 0);
    // A byte left over from an interrupt already cleared wakes nobody.
    if (woken && InterruptSignal() == 0) DrainWake();
    if (left <= 0) return InterruptSignal() != 0;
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
    default:
      return PlatformSignalName(number);
  }
}

void EndByInterrupt(int number) {
  std::fflush(stdout);
  std::fflush(stderr);
  RemoveTempFiles();
  EndProcessAs(number);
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
  if (t_heldDepth++ == 0) HoldInterrupts();
}

InterruptsHeld::~InterruptsHeld() {
  if (--t_heldDepth == 0) ReleaseInterrupts();
}

}  // namespace servoprog
