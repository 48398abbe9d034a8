// Time as the core sees it. The protocol's pauses are real pauses on a real
// adapter, but tests inject a clock that only records them, so no test sleeps.
#pragma once

#include <chrono>

namespace servoprog {

class Clock {
 public:
  virtual ~Clock() = default;
  // Pauses the calling thread for the given time.
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
  // Pauses as Sleep does, but ends early once the program has recorded an
  // interrupt (see Signals.h); true when it did. A clock that does not run
  // in real time only sleeps.
  virtual bool SleepUnlessInterrupted(std::chrono::milliseconds duration) {
    Sleep(duration);
    return false;
  }
  // Monotonic time, for time stamps and bounded waits.
  virtual std::chrono::steady_clock::time_point Now() = 0;
};

class SystemClock : public Clock {
 public:
  void Sleep(std::chrono::milliseconds duration) override;
  bool SleepUnlessInterrupted(std::chrono::milliseconds duration) override;
  std::chrono::steady_clock::time_point Now() override;
};

// The process-wide real clock.
Clock& DefaultClock();

}  // namespace servoprog
