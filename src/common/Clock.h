// Time as the core sees it. The core never sleeps: the protocol's pauses
// and reply time-outs are deadlines on this clock, which a driver waits for
// (the real clock) or moves to (a test's clock), so no test sleeps.
#pragma once

#include <chrono>

namespace servoprog {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for time stamps and bounded waits.
  virtual std::chrono::steady_clock::time_point Now() = 0;
};

class SystemClock : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() override;
};

// The process-wide real clock.
Clock& DefaultClock();

}  // namespace servoprog
