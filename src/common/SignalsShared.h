// The interrupt state both systems' handlers share, and the few calls into
// the system each provides for it. Everything here may run in the interrupt
// handler (a POSIX signal handler, or Windows' console handler thread):
// lock-free atomics and the system calls each platform file names as safe.
#pragma once
#include <atomic>
#include <cstddef>

namespace servoprog::interrupts {

extern std::atomic<int> g_deferred;  // live InterruptsDeferred objects
extern std::atomic<int> g_signal;    // the interrupt recorded while deferred
extern std::atomic<const char*> g_context;
extern int g_wake[2];  // the wake-up channel: read end, write end

// Records `number` (the first one stays) and wakes whoever waits on the
// wake-up channel, when interrupts are deferred; false when they are not.
bool DeferInterrupt(int number);
// Removes the registered temporary files and says what the interrupt
// `number` cut short, before the program ends by it.
void CleanUpForInterrupt(int number);
// Removes the registered temporary files.
void RemoveTempFiles();

// Provided by each platform file.
void RemoveTempFile(int folder, const char* name);
void Say(const char* text);
void WakeWaiters();
// Empties the wake-up channel's read end.
void DrainWake();
// Waits up to `milliseconds` (0: only looks) for the wake-up channel to be
// readable; true when it is.
bool WaitForWake(int milliseconds);
// The names of the interrupts only this system has; "a signal" otherwise.
const char* PlatformSignalName(int number);
// Holds interrupts off for the first InterruptsHeld of a thread, and lets
// them through again when its last one ends.
void HoldInterrupts();
void ReleaseInterrupts();
// Ends the program as the interrupt `number` would, once cleaned up.
[[noreturn]] void EndProcessAs(int number);

}  // namespace servoprog::interrupts
