// A clock that never sleeps: it advances its own time and records every pause.
#pragma once

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "common/Clock.h"

namespace servoprog::test {

class FakeClock : public Clock {
 public:
  std::vector<std::chrono::milliseconds> pauses;
  std::chrono::steady_clock::time_point now{};

  // Runs once at the `hookAt`-th pause: what a nested event loop would
  // deliver while a command is between two of its reports.
  std::size_t hookAt = 0;
  std::function<void()> hook;

  void Sleep(std::chrono::milliseconds duration) {
    pauses.push_back(duration);
    now += duration;
    if (pauses.size() == hookAt && hook) std::exchange(hook, nullptr)();
  }
  std::chrono::steady_clock::time_point Now() override { return now; }
};

}  // namespace servoprog::test
