// The tests' driver of a conversation: no thread, no sleep. The fake clock
// moves to the next deadline when nothing is queued: a protocol pause is
// recorded as a pause (FakeClock::pauses), a reply time-out or a held-back
// reply only moves the time.
#pragma once

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "common/Task.h"
#include "device/Framing.h"
#include "support/FakeClock.h"

namespace servoprog::test {

// One step: resumes the suspended conversation if its wait is over, else
// moves the clock to the moment it will be (or waits for the job it runs
// aside to finish). False when nothing waits for a
// reply or a deadline (nothing suspended, or it waits for the user).
inline bool StepConversation(AdapterLink& link, FakeClock& clock) {
  if (link.Wake()) return true;
  const TWaitKind kind = link.Waiting();
  if (kind == wkJob) {
    // Work on a thread of its own takes no clock time: its end is awaited.
    link.WaitForJob();
    link.Wake();
    return true;
  }
  if (kind != wkPause && kind != wkReply) return false;
  auto until = link.WaitDeadline();
  if (kind == wkReply)
    if (Transport* from = link.WaitTransport())
      if (auto due = from->InputDue(); due && *due > clock.now && *due < until) until = *due;
  if (until > clock.now) {
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock.now);
    if (kind == wkPause)
      clock.Sleep(span);
    else
      clock.now = until;
  }
  link.Wake();
  return true;
}

// Runs the conversation suspended on `link` until it waits for the user or
// nothing waits.
inline void Settle(AdapterLink& link, FakeClock& clock) {
  while (StepConversation(link, clock)) {
  }
}

// Starts `task` and drives it to its end; its value.
template <class T>
T Finish(AdapterLink& link, FakeClock& clock, Task<T> task) {
  task.Start();
  while (!task.Done() && StepConversation(link, clock)) {
  }
  if (!task.Done()) {
    ADD_FAILURE() << "the conversation waits for the user and cannot finish";
    link.ForgetWait();
    if constexpr (!std::is_void_v<T>) return T{};
    else return;
  }
  return task.Take();
}

}  // namespace servoprog::test
