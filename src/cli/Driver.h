// The command line's driver: one loop that pumps the session's runner and
// then sleeps until whichever comes first, the next input report, the
// runner's next deadline, or an interrupt. It never spins and never sleeps a
// fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "common/EventWait.h"
#include "common/Result.h"
#include "common/Task.h"
#include "session/Runner.h"
#include "session/Session.h"

namespace servoprog::cli {

class Driver {
 public:
  Driver(Session& session, Runner& runner);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  using TimePoint = std::chrono::steady_clock::time_point;

  struct Hooks {
    // Called after every pump, before the loop sleeps; it may answer a
    // question the operation asks.
    std::function<void()> eachTurn;
    // Called once when an interrupt is recorded (interrupts deferred); from
    // then on the loop no longer wakes for it.
    std::function<void()> onInterrupt;
  };

  // Drives until `done()` holds (asked after every pump) or, with no
  // conversation suspended, `until` has passed. True when `done()` held.
  bool DriveUntil(const std::function<bool()>& done, std::optional<TimePoint> until,
                  const Hooks& hooks = {});
  // Runs `op` through the runner to its end and returns its result (the
  // refusal when the runner refuses it).
  Result Run(Task<Result> op, const Hooks& hooks = {});

 private:
  Session& session_;
  Runner& runner_;
  std::shared_ptr<EventWait> wake_;
  // The transport told to wake us, and the reply deadline it was told for.
  Transport* notified_ = nullptr;
  TimePoint notifiedFor_{};
};

}  // namespace servoprog::cli
