#include "common/Clock.h"

#include <thread>

#include "common/Signals.h"

namespace servoprog {

void SystemClock::Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

bool SystemClock::SleepUnlessInterrupted(std::chrono::milliseconds duration) {
  return WaitForInterrupt(duration);
}

std::chrono::steady_clock::time_point SystemClock::Now() {
  return std::chrono::steady_clock::now();
}

Clock& DefaultClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace servoprog
