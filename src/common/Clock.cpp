#include "common/Clock.h"

#include <thread>

namespace servoprog {

void SystemClock::Sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

std::chrono::steady_clock::time_point SystemClock::Now() {
  return std::chrono::steady_clock::now();
}

Clock& DefaultClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace servoprog
