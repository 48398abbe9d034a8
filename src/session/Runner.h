// Drives one session. The conversation in flight is resumed when its reply or
// its deadline comes; between operations the runner scans for adapters and
// polls for the servo; operations the front ends start run one at a time.
// Nothing here waits: a driver calls Pump() whenever it wakes and then sleeps
// until NextWake(), until the transport InputTransport() announces input
// (its notify function or its descriptor), until the session's wake hook is
// called (a job run aside has finished, see AdapterLink::RunAside), or until
// the program is interrupted. The command line's driver is a loop; the window's is a timer
// and the transport's notification; tests move a fake clock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "common/Result.h"
#include "common/Task.h"
#include "session/AdapterWatch.h"
#include "session/Session.h"

namespace servoprog {

// How long after start, with no adapter ready, the runner hints at what to check.
constexpr std::chrono::seconds NO_ADAPTER_HINT_AFTER{3};

struct RunnerOptions {
  // The first poll comes as soon as the poll timer is switched on (true: a
  // program waiting for a servo) or one interval later (false: the window's
  // timer, whose first tick is one interval away).
  bool PollAtOnce = true;
  // The longest Pump() keeps going before it hands control back (the window
  // must answer within a frame); it resumes at once at the next Pump().
  std::chrono::milliseconds Budget{8};
  // Scans through the watch every SCAN_INTERVAL on its own (false: only when
  // ScanNow() is called, for a front end or test that scans by hand).
  bool Scans = true;
};

class Runner {
 public:
  // Scans through `watch` when given; without one the session's adapter
  // comes and goes only through the session's own events (tests).
  explicit Runner(Session& session, AdapterWatch* watch = nullptr, RunnerOptions options = {});
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  using Done = std::function<void(const Result&)>;
  // Runs `op`, a command of the session: at once when nothing runs, right
  // after the poll or attach in flight otherwise. Refused (false; `done` is
  // called with the refusal, nothing else happens) while another command or
  // a run (a firmware update) holds the session. `done` is called once with
  // the operation's result when it ends.
  bool Start(Task<Result> op, Done done = {});
  // Abandons the command in flight or waiting to start, if any, where it
  // stands; its `done` is not called. For a program that is ending.
  void Abandon();

  // Does everything that is due: resumes the conversation whose wait is over,
  // finishes what ended, scans, polls, attaches an adapter that arrived, starts
  // a waiting command. Returns after Budget at the latest, and right after a
  // poll or attach ended (NextWake() is then now when more is due).
  void Pump();
  // Scans the watch now (removals at once, an arrival attached by the next
  // Pump()); nothing without a watch.
  void ScanNow();
  // When Pump() must run next at the latest (by the session's clock).
  std::chrono::steady_clock::time_point NextWake();
  // The transport whose input the conversation in flight waits for; nullptr
  // when none.
  Transport* InputTransport() const { return session_.WaitTransport(); }

  // A wait for the adapter ended (a program gives up) before the hint about
  // a missing adapter came due: gives it now, once, if no adapter is ready.
  void WaitForAdapterEnded();

  // Nothing in flight and nothing waiting to start (the poll and attach
  // included), and no run holds the session.
  bool Idle() const;
  // A command started with Start() is in flight or waiting to start.
  bool CommandPending() const { return static_cast<bool>(command_) || static_cast<bool>(queued_); }

  // Told after every scan, poll and attach that ended, and after every
  // removal: for whoever watches the session's presence state (a wait for a
  // servo, the batch). It may start a command.
  std::function<void()> OnSettled;

 private:
  void StartBackground(Task<void> task);
  // Handles what ended; true when something did.
  bool Finish();
  bool InFlight() const;

  Session& session_;
  AdapterWatch* watch_;
  RunnerOptions options_;
  Task<void> background_;
  Task<Result> command_;
  Done commandDone_;
  Task<Result> queued_;
  Done queuedDone_;
  bool arrivalPending_ = false;
  std::chrono::steady_clock::time_point nextScan_{};
  std::chrono::steady_clock::time_point nextPoll_{};
  bool pollWasOn_ = false;
  std::chrono::steady_clock::time_point started_{};
  bool noAdapterHinted_ = false;
};

}  // namespace servoprog
