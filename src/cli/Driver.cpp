#include "cli/Driver.h"

#include <algorithm>
#include <utility>

#include "common/EventWait.h"
#include "common/Signals.h"

namespace servoprog::cli {

Driver::Driver(Session& session, Runner& runner)
    : session_(session), runner_(runner), wake_(std::make_shared<EventWait>()) {
  // A job run aside ends on its own thread and wakes the loop from there.
  session_.SetWakeHook([wake = wake_] { wake->Notify(); });
}

Driver::~Driver() { session_.SetWakeHook({}); }

bool Driver::DriveUntil(const std::function<bool()>& done, std::optional<TimePoint> until,
                        const Hooks& hooks) {
  bool interruptSeen = false;
  for (;;) {
    runner_.Pump();
    if (!interruptSeen && InterruptSignal() != 0) {
      interruptSeen = true;
      if (hooks.onInterrupt) hooks.onInterrupt();
    }
    if (hooks.eachTurn) hooks.eachTurn();
    if (done()) return true;
    const auto now = session_.Clk.Now();
    // A scan or poll under way is carried to its end: a wait ends only
    // between two of them.
    if (until && now >= *until && session_.Waiting() == wkNone) return false;

    // Told afresh for every reply awaited: a transport that replaced another
    // may sit at the same address.
    Transport* input = runner_.InputTransport();
    const auto awaited = session_.WaitDeadline();
    if (input != notified_ || (input != nullptr && awaited != notifiedFor_)) {
      notified_ = input;
      notifiedFor_ = awaited;
      if (input != nullptr) {
        // The transports may outlive this driver, and tell from any thread.
        std::weak_ptr<EventWait> wake = wake_;
        input->SetInputNotify([wake] {
          if (auto alive = wake.lock()) alive->Notify();
        });
        // A report queued before the notify was set would wake nobody.
        continue;
      }
    }
    auto next = runner_.NextWake();
    if (until && session_.Waiting() == wkNone) next = std::min(next, *until);
    if (next <= now) continue;
    // Once taken, an interrupt no longer wakes the loop: the operation is
    // carried to its end.
    wake_->WaitUntil(next, input != nullptr ? input->InputDescriptor() : -1, !interruptSeen);
  }
}

Result Driver::Run(Task<Result> op, const Hooks& hooks) {
  std::optional<Result> result;
  runner_.Start(std::move(op), [&result](const Result& r) { result = r; });
  DriveUntil([&result] { return result.has_value(); }, std::nullopt, hooks);
  return *result;
}

}  // namespace servoprog::cli
