// The one place a driver of operations waits: until it is told something
// happened (an input report queued by another thread), a descriptor becomes
// readable (a socket's input), an interrupt is recorded, or a deadline (a
// pause or a reply time-out) passes, whichever comes first.
#pragma once

#include <chrono>

namespace servoprog {

class EventWait {
 public:
  enum TWaitResult {
    ewNotified,     // Notify() was called since the last wait returned
    ewReadable,     // the descriptor given is readable (or has ended)
    ewInterrupted,  // an interrupt is recorded (see Signals.h)
    ewDeadline,     // none of these before the deadline
  };

  EventWait();
  ~EventWait();
  EventWait(const EventWait&) = delete;
  EventWait& operator=(const EventWait&) = delete;

  // Wakes the wait under way, or the next one. Safe from any thread and from
  // a signal handler; however often it is called before a wait, that wait
  // returns once for all of them.
  void Notify();
  // Waits as described above; `descriptor` -1: none. A recorded interrupt
  // ends the wait at once and comes before anything else; then a
  // notification, then the descriptor. Every notification made before the
  // return is consumed by it, so the caller looks at everything (its queue,
  // its descriptor) after any return. Never reads from `descriptor`.
  // Without `interrupts` a recorded interrupt is not waited for: a driver
  // that has taken it and runs its operation to the end waits on.
  TWaitResult WaitUntil(std::chrono::steady_clock::time_point deadline, int descriptor = -1,
                        bool interrupts = true);

 private:
  void Drain();
  // One wait of up to `timeout` milliseconds (-1: no limit) for the pipe,
  // `descriptor` and, with `interrupts`, the interrupt descriptor; sets which
  // of the three became readable, in that order. False when the system
  // cannot wait at all.
  bool Poll(int descriptor, bool interrupts, int timeout, bool (&readable)[3]);

  int pipe_[2] = {-1, -1};  // the self-pipe: read end, write end
};

}  // namespace servoprog
