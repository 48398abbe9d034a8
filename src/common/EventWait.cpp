// The event wait's order of things, the same on every system; how it waits
// is in EventWaitPosix.cpp and EventWaitWindows.cpp.
#include "common/EventWait.h"

#include <climits>

#include "common/Signals.h"

namespace servoprog {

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
    bool readable[3] = {};
    if (!Poll(descriptor, interrupts, static_cast<int>(timeout), readable)) {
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
    if (readable[2] && WaitForInterrupt(std::chrono::milliseconds(0))) {
      Drain();
      return ewInterrupted;
    }
    if (readable[0]) {
      Drain();
      return ewNotified;
    }
    if (readable[1]) return ewReadable;
    if (steady_clock::now() >= deadline) return ewDeadline;
  }
}

}  // namespace servoprog
