// The event wait on POSIX systems: a non-blocking self-pipe that Notify()
// writes a byte to, watched by poll() together with the caller's descriptor
// and the interrupt layer's own wake-up descriptor.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

bool EventWait::Poll(int descriptor, bool interrupts, int timeout, bool (&readable)[3]) {
  pollfd watch[3] = {{pipe_[0], POLLIN, 0},
                     {descriptor, POLLIN, 0},
                     {interrupts ? InterruptDescriptor() : -1, POLLIN, 0}};
  // poll() skips entries with a negative descriptor.
  const int ready = ::poll(watch, 3, timeout);
  // Interrupted by a signal: nothing became readable; the caller looks again.
  if (ready < 0) return errno == EINTR;
  for (int i = 0; i < 3; ++i) readable[i] = ready > 0 && watch[i].revents != 0;
  return true;
}

}  // namespace servoprog
