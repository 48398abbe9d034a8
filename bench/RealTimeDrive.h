// The benchmarks' driver: what the command line's loop does, on the real
// clock, for in-process adapters (whose replies are queued at once or at a
// due time, never from another thread). It pumps, then sleeps until the next
// deadline or due reply, and adds up the protocol pauses it waited through.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "device/Framing.h"
#include "session/Runner.h"

namespace servoprog::bench {

struct PauseTally {
  // The protocol pauses the conversation asked for, each from the moment the
  // driver first saw it to its deadline (so never more than was asked).
  std::chrono::nanoseconds required{0};
  std::chrono::steady_clock::time_point seen{};
};

// When the link must be woken next: its deadline, or a held-back reply's time.
inline std::chrono::steady_clock::time_point LinkWake(AdapterLink& link) {
  auto next = link.WaitDeadline();
  if (Transport* from = link.WaitTransport())
    if (auto due = from->InputDue(); due && *due < next) next = *due;
  return next;
}

// Waits until `until`: a short wait (a reply on a modelled bus) spins, as a
// reply announced by its transport wakes a driver at once; a long one sleeps.
inline void WaitUntil(std::chrono::steady_clock::time_point until) {
  if (until - std::chrono::steady_clock::now() > std::chrono::milliseconds(2)) {
    std::this_thread::sleep_until(until);
    return;
  }
  while (std::chrono::steady_clock::now() < until) {
  }
}

inline void Tally(AdapterLink& link, PauseTally* tally) {
  if (tally == nullptr || link.Waiting() != wkPause) return;
  if (link.WaitDeadline() == tally->seen) return;
  tally->seen = link.WaitDeadline();
  const auto left = tally->seen - std::chrono::steady_clock::now();
  if (left.count() > 0) tally->required += left;
}

// Drives the conversation suspended on `link` (no runner) until `done()` or
// nothing waits for a reply or a deadline.
inline void DriveLink(AdapterLink& link, const std::function<bool()>& done,
                      PauseTally* tally = nullptr) {
  while (!done()) {
    if (link.Wake()) continue;
    const TWaitKind kind = link.Waiting();
    if (kind == wkJob) {
      link.WaitForJob();
      continue;
    }
    if (kind != wkPause && kind != wkReply) return;
    Tally(link, tally);
    WaitUntil(LinkWake(link));
  }
}

// Pumps `runner` until `done()`, sleeping until its next wake between pumps.
inline void DriveRunner(Runner& runner, Session& session, const std::function<bool()>& done,
                        PauseTally* tally = nullptr) {
  for (;;) {
    runner.Pump();
    if (done()) return;
    if (session.Waiting() == wkReply && session.Wake()) continue;
    if (session.Waiting() == wkJob) {
      session.WaitForJob();
      continue;
    }
    Tally(session, tally);
    WaitUntil(runner.NextWake());
  }
}

}  // namespace servoprog::bench
