// A clock that never sleeps: it advances its own time and records every pause.
#pragma once

#include <chrono>
#include <vector>

#include "common/Clock.h"

namespace servoprog::test {

class FakeClock : public Clock {
 public:
  std::vector<std::chrono::milliseconds> pauses;
  std::chrono::steady_clock::time_point now{};

  void Sleep(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    now += duration;
  }
  std::chrono::steady_clock::time_point Now() override { return now; }
};

}  // namespace servoprog::test
