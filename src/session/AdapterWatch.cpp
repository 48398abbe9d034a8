#include "session/AdapterWatch.h"

#include <algorithm>

namespace servoprog {

AdapterWatch::AdapterWatch(HidController& controller, Session& session)
    : controller_(controller), session_(session) {
  session_.jv1 = this;
}

AdapterWatch::~AdapterWatch() {
  if (session_.jv1 == this) {
    session_.ReleaseAdapter();
    session_.jv1 = nullptr;
  }
}

Transport* AdapterWatch::CheckOutByID(std::uint16_t vendorId, std::uint16_t productId) {
  return controller_.CheckOutByID(vendorId, productId);
}

void AdapterWatch::Release(Transport* device) {
  controller_.Release(device);
}

void AdapterWatch::Scan() {
  for (const HidEvent& event : controller_.Scan()) {
    if (event.Kind == heRemoval)
      session_.jv1DeviceUnplug(event.Device->Path());
    else
      session_.jv1Arrival(event.Device->VendorId(), event.Device->ProductId());
  }
}

AdapterWatch::TWaitResult AdapterWatch::WaitForServo(std::chrono::milliseconds wait) {
  Clock& clock = session_.Clk;
  const auto start = clock.Now();
  const auto deadline = start + wait;
  auto nextScan = start;
  auto nextPoll = start;
  bool timerWasOn = session_.PollTimerEnabled();
  for (;;) {
    auto now = clock.Now();
    if (now >= nextScan) {
      Scan();
      // A socket connection under way advances only when scanned: look again
      // soon rather than at the next regular scan.
      nextScan = now + (controller_.Connecting() ? CONNECT_RESCAN : SCAN_INTERVAL);
    }
    // The first poll follows right after the adapter becomes ready.
    const bool timerOn = session_.PollTimerEnabled();
    if (timerOn && !timerWasOn) nextPoll = now;
    timerWasOn = timerOn;
    if (timerOn && now >= nextPoll) {
      session_.tmr1Timer();
      nextPoll = clock.Now() + POLL_INTERVAL;
      if (session_.ServoPresent && !session_.PollBusy) return wrServo;
    }
    now = clock.Now();
    if (now >= deadline) return session_.AdapterReady ? wrNoServo : wrNoAdapter;
    auto until = std::min(deadline, nextScan);
    if (session_.PollTimerEnabled()) until = std::min(until, nextPoll);
    if (until > now) clock.Sleep(std::chrono::ceil<std::chrono::milliseconds>(until - now));
  }
}

}  // namespace servoprog
