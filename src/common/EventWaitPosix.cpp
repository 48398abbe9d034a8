// The event wait on POSIX systems: a non-blocking self-pipe that Notify()
// writes a byte to, watched by poll() together with the caller's descriptor
// and the interrupt layer's own wake-up descriptor.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/EventWait.h"
#include "common/Signals.h"

namespace servoprog {

EventWait::EventWait() {
  // Without its pipe a driver cannot be woken: nothing sensible goes on.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
}

EventWait::~EventWait() {
  for (int fd : pipe_) ::close(fd);
}

void EventWait::Notify() {
  const int savedErrno = errno;
  const char byte = 1;
  // A full pipe already wakes the wait.
  [[maybe_unused]] const ssize_t ignored = ::write(pipe_[1], &byte, 1);
  errno = savedErrno;
}

void EventWait::Drain() {
  char bytes[64];
  while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
  }
}

EventWait::TWaitResult EventWait::WaitUntil(std::chrono::steady_clock::time_point deadline,
                                            int descriptor) {
  using std::chrono::steady_clock;
  for (;;) {
    if (InterruptSignal() != 0) {
      Drain();
      return ewInterrupted;
    }
    long long timeout = -1;
    if (deadline != steady_clock::time_point::max()) {
      timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      if (timeout < 0) timeout = 0;
      if (timeout > INT_MAX) timeout = INT_MAX;
    }
    pollfd watch[3] = {{pipe_[0], POLLIN, 0}, {descriptor, POLLIN, 0},
                       {InterruptDescriptor(), POLLIN, 0}};
    // poll() skips entries with a negative descriptor.
    const int ready = ::poll(watch, 3, static_cast<int>(timeout));
    if (ready < 0 && errno != EINTR) {
      // Nothing to wait with; the deadline still holds.
      Drain();
      return ewDeadline;
    }
    if (InterruptSignal() != 0) {
      Drain();
      return ewInterrupted;
    }
    // A byte left from an interrupt already cleared must not wake every
    // wait from now on: this drains it.
    if (ready > 0 && watch[2].revents != 0 && WaitForInterrupt(std::chrono::milliseconds(0))) {
      Drain();
      return ewInterrupted;
    }
    if (ready > 0 && watch[0].revents != 0) {
      Drain();
      return ewNotified;
    }
    if (ready > 0 && watch[1].revents != 0) return ewReadable;
    if (steady_clock::now() >= deadline) return ewDeadline;
  }
}

}  // namespace servoprog
