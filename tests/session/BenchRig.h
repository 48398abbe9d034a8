// A session on a bench: one virtual adapter reached through a device
// controller (the "sim" source), the runner scanning, attaching and polling
// as a front end's driver has it, all on a clock that only records. A script
// swaps servos and adapters as a user at the bench would.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/Commands.h"
#include "session/AdapterWatch.h"
#include "session/Runner.h"
#include "session/Session.h"
#include "sim/SimSource.h"
#include "sim/VirtualAdapter.h"
#include "support/Drive.h"
#include "support/FakeClock.h"
#include "support/RecordingView.h"

namespace servoprog::test {

struct BenchRig {
  FakeClock clock;
  RecordingView view;
  std::shared_ptr<VirtualAdapter> adapter;
  std::unique_ptr<HidController> controller;
  Session session{view, clock};
  std::unique_ptr<AdapterWatch> watch;
  std::unique_ptr<Runner> runner;
  // Run before each step of the driver; `plugAt` is when it wants the clock
  // to stop next (it is cleared by whoever acts on it).
  std::function<void()> script;
  std::optional<std::chrono::steady_clock::time_point> plugAt;

  explicit BenchRig(SimServo servo) {
    SimConfig config;
    config.Servo = std::move(servo);
    adapter = std::make_shared<VirtualAdapter>(config, clock);
    HidControllerOptions options;
    options.PluggedSources["sim"] = SimSourceFactory(adapter);
    DeviceUri sim;
    std::string error;
    EXPECT_TRUE(ParseDeviceUri("sim", sim, error, {"sim"})) << error;
    controller = std::make_unique<HidController>(std::vector<DeviceUri>{sim}, options);
    watch = std::make_unique<AdapterWatch>(*controller, session);
    // A program waiting for a servo polls as soon as the adapter is ready.
    runner = std::make_unique<Runner>(session, watch.get(),
                                      RunnerOptions{true, std::chrono::hours(1)});
  }
  ~BenchRig() {
    runner.reset();
    watch.reset();
  }

  // Drives the runner as a front end's driver does, moving the clock to each
  // next deadline, until `done` holds or `limit` has passed on the clock.
  // True when `done` held.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = clock.now + limit;
    for (int guard = 0; guard < 1000000; ++guard) {
      if (script) script();
      runner->Pump();
      if (done()) return true;
      if (StepConversation(session, clock)) continue;
      if (clock.now >= end) return false;
      auto next = std::min(runner->NextWake(), end);
      if (plugAt) next = std::min(next, std::max(*plugAt, clock.now));
      if (next > clock.now) clock.now = next;
    }
    ADD_FAILURE() << "the driver made no progress";
    return false;
  }
  bool ServoIdentified() const { return session.ServoPresent && !session.PollBusy; }

  // Requests of this command the adapter saw.
  int Requests(std::uint8_t command) const {
    int n = 0;
    for (const auto& r : adapter->Records)
      n += r.Direction == sdRequest && r.Bytes[REQ_COMMAND] == command;
    return n;
  }
};

}  // namespace servoprog::test
