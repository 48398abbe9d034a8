// Interrupts on Windows: Ctrl-C, Ctrl-Break and the console's close (or the
// user logging off, or shutdown) reach a console control handler, which the
// system runs on a thread of its own. It feeds the same recorded interrupt
// and wake-up the rest of the program waits on as the POSIX signal handler
// does: Ctrl-C counts as SIGINT, Ctrl-Break as SIGBREAK, the rest as SIGTERM.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/Net.h"
#include "common/Signals.h"

namespace servoprog {

namespace {

std::atomic<int> g_deferred{0};  // live InterruptsDeferred objects
std::atomic<int> g_held{0};      // live InterruptsHeld (outermost) in any thread
std::atomic<int> g_signal{0};    // the interrupt recorded while deferred
std::atomic<const char*> g_context{nullptr};
int g_wake[2] = {-1, -1};  // the wake-up channel: read end, write end

// Live temporary files: `name` in the folder open as the C runtime
// descriptor `folder`. A slot's folder is -1 when free, -2 while being
// filled.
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
    if (folder < 0) continue;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(folder));
    if (handle == INVALID_HANDLE_VALUE) continue;
    wchar_t path[MAX_PATH * 4];
    const DWORD length =
        GetFinalPathNameByHandleW(handle, path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= MAX_PATH * 4) continue;
    std::wstring file(path, length);
    file += L'\\';
    for (const char* c = slot.name; *c != '\0'; ++c) file += static_cast<wchar_t>(*c);
    DeleteFileW(file.c_str());
  }
}

void Say(const char* text) {
  std::fputs(text, stderr);
}

int NumberOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:
      return SIGTERM;
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const int number = NumberOf(event);
  // A temporary file is never created without being registered, nor renamed
  // while still registered: the program finishes that step first.
  while (g_held.load() > 0) Sleep(1);
  if (g_deferred.load() > 0) {
    int none = 0;
    g_signal.compare_exchange_strong(none, number);
    if (g_wake[1] >= 0) NetWake(g_wake[1]);
    // The system ends the program once this returns from a close, log-off
    // or shutdown event: the operation under way gets the few seconds the
    // system allows to come to its end.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
      for (int waited = 0; waited < 4500 && g_deferred.load() > 0; waited += 10) Sleep(10);
    }
    return TRUE;
  }
  RemoveTempFiles();
  if (const char* context = g_context.load()) {
    Say("Interrupted by ");
    Say(SignalName(number));
    Say(context);
    Say("\n");
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(static_cast<UINT>(128 + number));
}

// The calling thread's held-off depth, for nesting.
thread_local int t_heldDepth = 0;

}  // namespace

void InstallInterruptHandling() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  if (!NetWakePair(g_wake)) g_wake[0] = g_wake[1] = -1;
  // A program started with Ctrl-C ignored (a new process group) never sees
  // it here: the system does not call the handler then.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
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
  if (g_wake[0] >= 0) NetDrain(g_wake[0]);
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
    NetPollEntry wake{g_wake[0], POLLIN, 0};
    const int ready = NetPoll(&wake, 1, left > 0 ? static_cast<int>(left) : 0);
    // A byte left over from an interrupt already cleared wakes nobody.
    if (ready > 0 && InterruptSignal() == 0) NetDrain(g_wake[0]);
    if (left <= 0) return InterruptSignal() != 0;
  }
}

bool WaitForInputUnlessInterrupted() {
  if (g_deferred.load() == 0) return true;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    if (InterruptSignal() != 0) return false;
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return true;  // let the read say why
    switch (GetFileType(input)) {
      case FILE_TYPE_PIPE: {
        DWORD available = 0;
        // An error is a pipe that has ended: the read sees its end.
        if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0)
          return true;
        break;
      }
      case FILE_TYPE_CHAR:
        // A console: signalled while input events are waiting.
        if (WaitForSingleObject(input, 0) == WAIT_OBJECT_0) return true;
        break;
      default:
        return true;  // a file is always ready
    }
    // Pipes and consoles cannot be waited on together with sockets: looked
    // at again after a short wait for the interrupt.
    if (WaitForInterrupt(std::chrono::milliseconds(20))) return false;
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
    case SIGBREAK:
      return "SIGBREAK";
    default:
      return "a signal";
  }
}

void EndByInterrupt(int number) {
  std::fflush(stdout);
  std::fflush(stderr);
  RemoveTempFiles();
  ExitProcess(static_cast<UINT>(128 + number));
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
  if (t_heldDepth++ == 0) g_held.fetch_add(1);
}

InterruptsHeld::~InterruptsHeld() {
  if (--t_heldDepth == 0) g_held.fetch_sub(1);
}

void StartThreadWithoutInterrupts(std::function<void()> run) {
  // The console handler has a thread of its own; no other thread takes it.
  std::thread(std::move(run)).detach();
}

void IgnoreBrokenPipes() {
  // Windows has no signal for a vanished reader: the write fails.
}

}  // namespace servoprog
