#include "session/Runner.h"

#include <algorithm>
#include <utility>

namespace servoprog {

Runner::Runner(Session& session, AdapterWatch* watch, RunnerOptions options)
    : session_(session), watch_(watch), options_(options) {
  nextScan_ = session_.Clk.Now();
  started_ = nextScan_;
}

Runner::~Runner() {
  // A conversation of ours still suspended must not be resumed after us.
  if ((background_ && !background_.Done()) || (command_ && !command_.Done())) session_.ForgetWait();
}

bool Runner::InFlight() const {
  return (background_ && !background_.Done()) || (command_ && !command_.Done()) ||
         session_.Waiting() != wkNone;
}

bool Runner::Idle() const {
  return !InFlight() && !queued_ && !command_ && !background_ && !session_.Busy() &&
         !arrivalPending_;
}

bool Runner::Start(Task<Result> op, Done done) {
  const bool foreign = session_.Waiting() != wkNone && !(background_ && !background_.Done());
  if (command_ || queued_ || session_.Busy() || foreign) {
    if (done) done(Result::Refused("another command is still running"));
    return false;
  }
  if (background_) {
    // The poll or attach in flight ends first; the command follows it.
    queued_ = std::move(op);
    queuedDone_ = std::move(done);
    return true;
  }
  command_ = std::move(op);
  commandDone_ = std::move(done);
  command_.Start();
  Finish();
  return true;
}

void Runner::Abandon() {
  queued_.Reset();
  queuedDone_ = nullptr;
  if (command_ && !command_.Done()) session_.ForgetWait();
  command_.Reset();
  commandDone_ = nullptr;
}

void Runner::StartBackground(Task<void> task) {
  background_ = std::move(task);
  background_.Start();
}

bool Runner::Finish() {
  bool ended = false;
  if (background_ && background_.Done()) {
    background_.Take();
    background_.Reset();
    ended = true;
    if (OnSettled) OnSettled();
  }
  if (command_ && command_.Done()) {
    Result result = command_.Take();
    command_.Reset();
    Done done = std::move(commandDone_);
    commandDone_ = nullptr;
    ended = true;
    if (done) done(result);
    if (OnSettled) OnSettled();
  }
  return ended;
}

void Runner::ScanNow() {
  if (watch_ == nullptr) return;
  const auto now = session_.Clk.Now();
  bool changed = false;
  const std::vector<HidEvent> events = watch_->Scan();
  // A connection this scan started advances only when scanned: soon again.
  nextScan_ = now + (watch_->Connecting() ? CONNECT_RESCAN : SCAN_INTERVAL);
  for (const HidEvent& event : events) {
    if (event.Kind == heRemoval) {
      // Handled at once, even in the middle of a command: its next transfer
      // fails as the removal makes it.
      session_.jv1DeviceUnplug(event.Device->Path());
      changed = true;
    } else if (event.Device->IsAdapter()) {
      arrivalPending_ = true;
    }
  }
  if (changed && OnSettled) OnSettled();
}

void Runner::WaitForAdapterEnded() {
  if (std::exchange(noAdapterHinted_, true)) return;
  if (!session_.AdapterReady) session_.GiveHint(NoAdapterHint());
}

void Runner::Pump() {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    bool progressed = session_.Wake();
    const bool settled = background_ && background_.Done();
    progressed = Finish() || progressed;
    // A poll or attach that ended hands control back first, so a driver sees
    // the presence it left before the next one starts.
    if (settled) return;
    if (!InFlight() && !session_.Busy()) {
      if (queued_) {
        command_ = std::move(queued_);
        commandDone_ = std::move(queuedDone_);
        queuedDone_ = nullptr;
        command_.Start();
        continue;
      }
      if (arrivalPending_ || session_.TakeDeferredArrival()) {
        arrivalPending_ = false;
        StartBackground(session_.jv1Arrival(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID));
        continue;
      }
    }
    const auto now = session_.Clk.Now();
    if (watch_ != nullptr && options_.Scans && now >= nextScan_) {
      ScanNow();
      progressed = true;
    }
    if (watch_ != nullptr && !noAdapterHinted_ && now - started_ >= NO_ADAPTER_HINT_AFTER) {
      noAdapterHinted_ = true;
      if (!session_.AdapterReady) session_.GiveHint(NoAdapterHint());
    }
    const bool pollOn = session_.PollTimerEnabled();
    if (pollOn && !pollWasOn_) nextPoll_ = options_.PollAtOnce ? now : now + POLL_INTERVAL;
    pollWasOn_ = pollOn;
    if (pollOn && !InFlight() && !session_.Busy() && !arrivalPending_ && now >= nextPoll_) {
      // The next poll is an interval after this one began, as a timer ticks.
      nextPoll_ = now + POLL_INTERVAL;
      StartBackground(session_.tmr1Timer());
      progressed = true;
    }
    if (!progressed) return;
    if (std::chrono::steady_clock::now() - started >= options_.Budget) return;
  }
}

std::chrono::steady_clock::time_point Runner::NextWake() {
  const auto now = session_.Clk.Now();
  if ((background_ && background_.Done()) || (command_ && command_.Done())) return now;
  if (!InFlight() && !session_.Busy() && (queued_ || arrivalPending_)) return now;
  auto next = now + std::chrono::hours(1);
  switch (session_.Waiting()) {
    case wkPause:
      next = std::min(next, session_.WaitDeadline());
      break;
    case wkReply:
      next = std::min(next, session_.WaitDeadline());
      if (Transport* from = session_.WaitTransport())
        if (auto due = from->InputDue()) next = std::min(next, *due);
      break;
    case wkJob:
      // Its end wakes the driver through the link's hook; a job that has
      // already finished is taken now.
      if (session_.JobFinished()) next = now;
      break;
    case wkNone:
    case wkInput:
      break;
  }
  if (watch_ != nullptr) {
    if (options_.Scans) next = std::min(next, nextScan_);
    if (!noAdapterHinted_) next = std::min(next, started_ + NO_ADAPTER_HINT_AFTER);
  }
  if (session_.PollTimerEnabled() && !InFlight() && !session_.Busy()) {
    const auto poll = pollWasOn_ ? nextPoll_ : (options_.PollAtOnce ? now : now + POLL_INTERVAL);
    next = std::min(next, poll);
  }
  return std::max(next, now);
}

}  // namespace servoprog
