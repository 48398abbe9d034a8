// The event wait on Windows: a wake-up channel that Notify() writes a byte
// to, watched by WSAPoll together with the caller's socket and the
// interrupt layer's own wake-up (both sockets here).
#include <windows.h>

#include <cstdlib>

#include "common/EventWait.h"
#include "common/Net.h"
#include "common/Signals.h"

namespace servoprog {

EventWait::EventWait() {
  // Without its channel a driver cannot be woken: nothing sensible goes on.
  if (!NetWakePair(pipe_)) std::abort();
}

EventWait::~EventWait() {
  NetCloseWakePair(pipe_);
}

void EventWait::Notify() {
  NetWake(pipe_[1]);
}

void EventWait::Drain() {
  NetDrain(pipe_[0]);
}

bool EventWait::Poll(int descriptor, bool interrupts, int timeout, bool (&readable)[3]) {
  NetPollEntry watch[3] = {{pipe_[0], POLLIN, 0},
                           {descriptor, POLLIN, 0},
                           {interrupts ? InterruptDescriptor() : -1, POLLIN, 0}};
  const int ready = NetPoll(watch, 3, timeout);
  if (ready < 0) return false;
  for (int i = 0; i < 3; ++i) readable[i] = ready > 0 && watch[i].revents != 0;
  return true;
}

}  // namespace servoprog
