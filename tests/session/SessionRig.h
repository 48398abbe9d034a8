// A session wired to virtual adapters through a lender the test controls, with
// a recording view and a clock that only records pauses.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "session/Runner.h"
#include "session/Session.h"
#include "sim/SimTransport.h"
#include "sim/VirtualAdapter.h"
#include "support/Drive.h"
#include "support/FakeClock.h"
#include "support/RecordingView.h"

namespace servoprog::test {

class FakeLender : public AdapterLender {
 public:
  std::vector<SimTransport*> present;
  std::set<Transport*> held;
  std::vector<Transport*> released;

  Transport* CheckOutByID(std::uint16_t vendorId, std::uint16_t productId) override {
    for (SimTransport* device : present)
      if (device->Vid == vendorId && device->Pid == productId && !held.count(device)) {
        held.insert(device);
        return device;
      }
    return nullptr;
  }
  void Release(Transport* device) override {
    held.erase(device);
    released.push_back(device);
  }
};

struct SessionRig {
  FakeClock clock;
  RecordingView view;
  FakeLender lender;
  Session session{view, clock};
  // Runs what a front end's driver would: deferred arrivals, queued commands,
  // the poll (first tick one interval after the timer starts).
  Runner runner{session, nullptr, RunnerOptions{false, std::chrono::milliseconds(1000000)}};
  std::vector<std::unique_ptr<VirtualAdapter>> adapters;
  std::vector<std::unique_ptr<SimTransport>> devices;

  SessionRig() { session.jv1 = &lender; }

  // Plugs in a device (not yet announced to the session); returns its index.
  std::size_t Plug(SimConfig config = {}, std::uint16_t pid = ADAPTER_PRODUCT_ID) {
    adapters.push_back(std::make_unique<VirtualAdapter>(std::move(config), clock));
    devices.push_back(std::make_unique<SimTransport>(*adapters.back()));
    devices.back()->Pid = pid;
    devices.back()->DevicePath = "sim:" + std::to_string(devices.size() - 1);
    lender.present.push_back(devices.back().get());
    return devices.size() - 1;
  }
  // Drives one of the session's conversations to its end on the fake clock.
  template <class T>
  T Run(Task<T> task) {
    return Finish(session, clock, std::move(task));
  }
  void Poll() { Run(session.tmr1Timer()); }
  // Drives the conversation in flight until it ends or waits for the user.
  void Settle() { servoprog::test::Settle(session, clock); }
  // Pumps the runner on the fake clock until `until` says so, at most `limit`
  // of clock time; whether it did.
  bool PumpUntil(const std::function<bool()>& until,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    const auto end = clock.now + limit;
    while (clock.now < end) {
      runner.Pump();
      if (until()) return true;
      if (!StepConversation(session, clock)) clock.now = std::min(runner.NextWake(), end);
    }
    return until();
  }
  // Pumps the runner on the fake clock until nothing is in flight or due now.
  void PumpUntilIdle() {
    for (int guard = 0; guard < 100000; ++guard) {
      runner.Pump();
      if (runner.Idle()) return;
      if (session.Waiting() == wkInput) return;
      if (!StepConversation(session, clock)) {
        const auto next = runner.NextWake();
        if (next > clock.now) clock.now = next;
      }
    }
    ADD_FAILURE() << "the runner never became idle";
  }
  void Arrive(std::size_t i) { Run(session.jv1Arrival(devices[i]->Vid, devices[i]->Pid)); }
  void Unplug(std::size_t i) {
    adapters[i]->Remove();
    auto& p = lender.present;
    p.erase(std::remove(p.begin(), p.end(), devices[i].get()), p.end());
    session.jv1DeviceUnplug(devices[i]->DevicePath);
  }
  // Plugs in an adapter with this servo and lets one poll identify it.
  VirtualAdapter& Ready(SimServo servo = MakeServo(3)) {
    SimConfig config;
    config.Servo = std::move(servo);
    std::size_t i = Plug(std::move(config));
    Arrive(i);
    Poll();
    return *adapters[i];
  }
  // Request reports the adapter saw, as (command, address, length) triples.
  static std::vector<std::string> Requests(const VirtualAdapter& adapter) {
    std::vector<std::string> out;
    for (const auto& r : adapter.Records)
      if (r.Direction == sdRequest) {
        char text[32];
        std::snprintf(text, sizeof text, "%02X@%04X+%d", r.Bytes[1], r.Bytes[2] << 8 | r.Bytes[3],
                      r.Bytes[4]);
        out.push_back(text);
      }
    return out;
  }
  void Clear() {
    view.calls.clear();
    for (auto& a : adapters) a->Records.clear();
    clock.pauses.clear();
  }
};

}  // namespace servoprog::test
