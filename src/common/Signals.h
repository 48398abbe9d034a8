// Interrupts: the signals that ask the program to stop (Ctrl-C, a terminate
// request, a closed terminal). By default an interrupt ends the program at
// once, as it always would, but first removes the temporary files of outputs
// still being written and says what was cut short. Where stopping at once
// would leave a device half-done (a firmware update, a servo being written),
// the program defers interrupts instead: it records the interrupt, wakes
// whoever waits on InterruptDescriptor(), and stops at its next event.
#pragma once

#include <chrono>
#include <functional>

namespace servoprog {

// Installs the interrupt handling for the whole program. Call once at start,
// before any output file is written; calling again changes nothing. An
// interrupt signal the program was started with ignored stays ignored. Also
// makes a write past the file size limit fail instead of ending the program.
void InstallInterruptHandling();

// The same; kept for the commands that install it before they write a file.
inline void InstallInterruptCleanup() {
  InstallInterruptHandling();
}

// While at least one of these lives (in any thread), an interrupt is only
// recorded: InterruptSignal() returns its number and InterruptDescriptor()
// becomes readable. The first interrupt recorded is kept until cleared.
class InterruptsDeferred {
 public:
  InterruptsDeferred();
  ~InterruptsDeferred();
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;
};

// The number of the interrupt recorded while deferred; 0 when none.
int InterruptSignal();
// Forgets the recorded interrupt (the program has dealt with it and goes on).
void ClearInterrupt();
// A descriptor that is readable while an interrupt is recorded, for event
// loops to watch; -1 before InstallInterruptHandling.
int InterruptDescriptor();
// Waits up to `timeout` for an interrupt; true once one is recorded (at once
// when one already is).
bool WaitForInterrupt(std::chrono::milliseconds timeout);

// While interrupts are deferred: waits until standard input has something to
// read (or has ended) or an interrupt is recorded; false for the interrupt.
// Otherwise true at once, as an interrupt would end the program anyway.
bool WaitForInputUnlessInterrupted();

// What an interrupt that ends the program at once was cutting short, said on
// standard error as "Interrupted by SIGINT" followed by this text (for
// example " while waiting for the servo; nothing was changed."). It must stay
// valid while set (a string literal); nullptr says nothing.
void SetInterruptContext(const char* text);

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
const char* SignalName(int number);

// Ends the program as the interrupt `number` would have (the shell sees
// 128 + number), after flushing standard output and error.
[[noreturn]] void EndByInterrupt(int number);

// Temporary files to remove when an interrupt ends the program: `name` within
// the open folder `folder`. Returns the entry to give to
// UnregisterTempFile, or -1 when too many are registered.
int RegisterTempFile(int folder, const char* name);
void UnregisterTempFile(int entry);

// Holds interrupts off in the calling thread while it lives, so a temporary
// file is never created without being registered, nor renamed while still
// registered. Nests.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// Starts `run` on a detached thread of its own that never takes an
// interrupt: the thread that installed the handling does, so the handler
// ends the program the way its front end expects.
void StartThreadWithoutInterrupts(std::function<void()> run);

// Writing to a pipe or socket whose reader has gone fails with an error
// instead of ending the program, where the system would end it.
void IgnoreBrokenPipes();

}  // namespace servoprog
