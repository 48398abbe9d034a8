// The event wait on Windows: a wake-up channel that Notify() writes a byte
// to, watched by WSAPoll together with the caller's socket and the
// interrupt layer's own wake-up (both sockets here).
#include <windows.h>

#include <climits>
#include <cstdlib>

#include "common/EventWait.h"
#include "common/Net.h"
#include "common/Signals.h"

namespace servoprog {

EventWait::EventWait() {
  // Without its channel a driver cannot be woken: nothing sensible goes on.
  if (!NetWakePair(pipe_)) std::abort();
}

EventWait::~EventWait() {
  NetCloseWakePair(pipe_);
}

void EventWait::Notify() {
  NetWake(pipe_[1]);
}

void EventWait::Drain() {
  NetDrain(pipe_[0]);
}

EventWait::TWaitResult EventWait::WaitUntil(std::chrono::steady_clock::time_point deadline,
                                            int descriptor, bool interrupts) {
  using std::chrono::steady_clock;
  for (;;) {
    if (interrupts && InterruptSignal() != 0) {
      Drain();
      return ewInterrupted;
    }
    long long timeout = -1;
    if (deadline != steady_clock::time_point::max()) {
      timeout =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      if (timeout < 0) timeout = 0;
      if (timeout > INT_MAX) timeout = INT_MAX;
    }
    NetPollEntry watch[3] = {{pipe_[0], POLLIN, 0},
                             {descriptor, POLLIN, 0},
                             {interrupts ? InterruptDescriptor() : -1, POLLIN, 0}};
    const int ready = NetPoll(watch, 3, static_cast<int>(timeout));
    if (ready < 0) {
      // Nothing to wait with; the deadline still holds.
      Drain();
      return ewDeadline;
    }
    if (interrupts && InterruptSignal() != 0) {
      Drain();
      return ewInterrupted;
    }
    // A byte left from an interrupt already cleared must not wake every
    // wait from now on: this drains it.
    if (ready > 0 && watch[2].revents != 0 && WaitForInterrupt(std::chrono::milliseconds(0))) {
      Drain();
      return ewInterrupted;
    }
    if (ready > 0 && watch[0].revents != 0) {
      Drain();
      return ewNotified;
    }
    if (ready > 0 && watch[1].revents != 0) return ewReadable;
    if (steady_clock::now() >= deadline) return ewDeadline;
  }
}

}  // namespace servoprog
