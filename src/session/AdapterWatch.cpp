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
  const bool found = Watch(
      wait, [this] { return session_.ServoPresent && !session_.PollBusy; }, nullptr);
  if (found) return wrServo;
  return session_.AdapterReady ? wrNoServo : wrNoAdapter;
}

AdapterWatch::TWaitResult AdapterWatch::WaitForNextServo(const std::function<bool()>& stop) {
  bool gone = false;
  const bool found = Watch(
      std::nullopt,
      [this, &gone] {
        if (session_.PollBusy) return false;
        if (!session_.ServoPresent) gone = true;
        return gone && session_.ServoPresent;
      },
      stop);
  if (found) return wrServo;
  return session_.AdapterReady ? wrNoServo : wrNoAdapter;
}

bool AdapterWatch::Watch(std::optional<std::chrono::milliseconds> wait,
                         const std::function<bool()>& done, const std::function<bool()>& stop) {
  Clock& clock = session_.Clk;
  const auto start = clock.Now();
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
      if (done()) return true;
    }
    if (OnWaitStep) OnWaitStep();
    if (stop && stop()) return false;
    now = clock.Now();
    auto until = nextScan;
    if (wait) {
      const auto deadline = start + *wait;
      if (now >= deadline) return false;
      until = std::min(deadline, until);
    }
    if (session_.PollTimerEnabled()) until = std::min(until, nextPoll);
    if (until > now) {
      const auto pause = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      // A wait that can be stopped ends at once on an interrupt, not at the
      // next scan or poll.
      if (stop)
        clock.SleepUnlessInterrupted(pause);
      else
        clock.Sleep(pause);
    }
  }
}

}  // namespace servoprog
