/*
 * Supplies the real steady clock behind the Clock interface, as one process-wide static instance.
 */
#include "common/Clock.h"

namespace servoprog {

std::chrono::steady_clock::time_point SystemClock::Now() {
  return std::chrono::steady_clock::now();
}

Clock& DefaultClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace servoprog
