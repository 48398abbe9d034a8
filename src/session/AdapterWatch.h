// Lends a device controller's adapters to a session: the session checks the
// adapter out when it arrives and gives it back when it leaves. Scanning
// itself is the runner's (Runner.h), which turns each arrival and removal
// into the session's events.
#pragma once

#include <chrono>
#include <vector>

#include "device/HidController.h"
#include "session/Session.h"

namespace servoprog {

constexpr std::chrono::milliseconds POLL_INTERVAL{300};
constexpr std::chrono::milliseconds SCAN_INTERVAL{500};
// How soon the runner scans again while a socket connection is under way.
constexpr std::chrono::milliseconds CONNECT_RESCAN{5};

class AdapterWatch : public AdapterLender {
 public:
  // Lends the controller's devices to `session` (sets session.jv1).
  AdapterWatch(HidController& controller, Session& session);
  ~AdapterWatch() override;
  AdapterWatch(const AdapterWatch&) = delete;
  AdapterWatch& operator=(const AdapterWatch&) = delete;

  Transport* CheckOutByID(std::uint16_t vendorId, std::uint16_t productId) override;
  void Release(Transport* device) override;

  // One scan of the controller: its removals, then its arrivals. Never waits.
  std::vector<HidEvent> Scan() { return controller_.Scan(); }
  // A socket connection is under way, so the next scan should come soon.
  bool Connecting() const { return controller_.Connecting(); }
  HidController& Controller() { return controller_; }

 private:
  HidController& controller_;
  Session& session_;
};

}  // namespace servoprog
