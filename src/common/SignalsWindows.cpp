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
#include <string>
#include <thread>

#include "common/Net.h"
#include "common/Signals.h"
#include "common/SignalsShared.h"

namespace servoprog {

namespace interrupts {

namespace {

std::atomic<int> g_held{0};  // live InterruptsHeld (outermost) in any thread

}  // namespace

// `folder` is a C runtime descriptor of the open folder.
void RemoveTempFile(int folder, const char* name) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(folder));
  if (handle == INVALID_HANDLE_VALUE) return;
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleW(handle, path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= MAX_PATH * 4) return;
  std::wstring file(path, length);
  file += L'\\';
  for (const char* c = name; *c != '\0'; ++c) file += static_cast<wchar_t>(*c);
  DeleteFileW(file.c_str());
}

void Say(const char* text) {
  std::fputs(text, stderr);
}

void WakeWaiters() {
  NetWake(g_wake[1]);
}

void DrainWake() {
  NetDrain(g_wake[0]);
}

bool WaitForWake(int milliseconds) {
  NetPollEntry wake{g_wake[0], POLLIN, 0};
  return NetPoll(&wake, 1, milliseconds) > 0;
}

const char* PlatformSignalName(int number) {
  return number == SIGBREAK ? "SIGBREAK" : "a signal";
}

void HoldInterrupts() {
  g_held.fetch_add(1);
}

void ReleaseInterrupts() {
  g_held.fetch_sub(1);
}

void EndProcessAs(int number) {
  ExitProcess(static_cast<UINT>(128 + number));
}

namespace {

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
  if (DeferInterrupt(number)) {
    // The system ends the program once this returns from a close, log-off
    // or shutdown event: the operation under way gets the few seconds the
    // system allows to come to its end.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
      for (int waited = 0; waited < 4500 && g_deferred.load() > 0; waited += 10) Sleep(10);
    }
    return TRUE;
  }
  CleanUpForInterrupt(number);
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(static_cast<UINT>(128 + number));
}

}  // namespace

}  // namespace interrupts

using namespace interrupts;

void InstallInterruptHandling() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  if (!NetWakePair(g_wake)) g_wake[0] = g_wake[1] = -1;
  // A program started with Ctrl-C ignored (a new process group) never sees
  // it here: the system does not call the handler then.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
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

void StartThreadWithoutInterrupts(std::function<void()> run) {
  // The console handler has a thread of its own; no other thread takes it.
  std::thread(std::move(run)).detach();
}

void IgnoreBrokenPipes() {
  // Windows has no signal for a vanished reader: the write fails.
}

}  // namespace servoprog
