// Drives a session from a device controller the way a front end's event loop
// does: scans for adapters, turns arrivals and removals into the session's
// events, and runs the poll while its timer is on. The window calls Scan()
// and the poll from its own timers; the command line uses WaitForServo().
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "session/Session.h"
#include "device/HidController.h"

namespace servoprog {

constexpr std::chrono::milliseconds POLL_INTERVAL{300};
constexpr std::chrono::milliseconds SCAN_INTERVAL{500};
// How soon a wait scans again while a socket connection is under way.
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

  // One scan; every removal and arrival reaches the session, in order.
  void Scan();

  enum TWaitResult { wrServo, wrNoAdapter, wrNoServo };
  // Scans at once and every SCAN_INTERVAL, polls as soon as the poll timer is
  // on and then every POLL_INTERVAL, until a poll has seen a servo (wrServo)
  // or `wait` has passed: wrNoAdapter when no adapter became ready by then,
  // else wrNoServo. Waits through the session's clock.
  TWaitResult WaitForServo(std::chrono::milliseconds wait);
  // For a batch of servos: scans and polls as WaitForServo does until a poll
  // has seen no servo and a later poll a servo again (wrServo), or until
  // `stop` says so, asked after every scan and poll (wrNoServo; wrNoAdapter
  // when no adapter is ready then). No time limit of its own.
  TWaitResult WaitForNextServo(const std::function<bool()>& stop);

  // Called after every scan and poll of a wait, for a front end that says
  // what it is waiting for (session.AdapterReady tells which).
  std::function<void()> OnWaitStep;

 private:
  // Scans and polls until `done` says so after a poll (true) or `stop` does
  // (false), or `wait` passes (false); no limit when `wait` is empty.
  bool Watch(std::optional<std::chrono::milliseconds> wait, const std::function<bool()>& done,
             const std::function<bool()>& stop);

  HidController& controller_;
  Session& session_;
};

}  // namespace servoprog
