// Sockets and wake-up channels on POSIX systems: the BSD socket calls, poll()
// and a self-pipe.
#include "common/Net.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace servoprog {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // a vanished peer is an error, not a signal
#else
// Without MSG_NOSIGNAL, a send to a vanished peer is kept from raising SIGPIPE only where
// NoSigPipe can set SO_NOSIGPIPE on the socket.
constexpr int SEND_FLAGS = 0;
#endif

// Keeps sockets and pipe ends out of programs started through exec; a failing fcntl is ignored,
// leaving the descriptor usable.
void CloseOnExec(int fd) {
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void NoSigPipe([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

}  // namespace

int NetSocket(int family) {
  const int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  CloseOnExec(fd);
  NoSigPipe(fd);
  // On failure the socket is closed, but errno is put back so the caller sees why fcntl failed,
  // not what close did.
  if (!NetSetNonBlocking(fd)) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int NetClose(int fd) {
  return close(fd);
}

// The current status flags are read first so O_NONBLOCK is added without dropping the others.
bool NetSetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int NetConnect(int fd, const sockaddr* address, socklen_t size) {
  return connect(fd, address, size);
}

// With reuse, a new listener can bind a port whose old connections still linger in TIME_WAIT; a
// failing setsockopt is ignored and bind decides.
int NetBindListen(int fd, const sockaddr* address, socklen_t size, int backlog, bool reuse) {
  if (reuse) {
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (bind(fd, address, size) != 0) return -1;
  return listen(fd, backlog);
}

// The accepted socket is made non-blocking itself, since accept does not carry O_NONBLOCK over
// from the listener on every system.
int NetAccept(int listenFd) {
  const int fd = accept(listenFd, nullptr, nullptr);
  if (fd < 0) return -1;
  CloseOnExec(fd);
  NetSetNonBlocking(fd);
  NoSigPipe(fd);
  return fd;
}

ssize_t NetSend(int fd, const void* data, std::size_t size) {
  return send(fd, data, size, SEND_FLAGS);
}

ssize_t NetRecv(int fd, void* data, std::size_t size, bool peek) {
  return recv(fd, data, size, peek ? MSG_PEEK : 0);
}

// Reads and clears the socket's pending error: 0 when none, as after a non-blocking connect that
// succeeded; if getsockopt itself fails, its errno is returned instead.
int NetPendingError(int fd) {
  int soError = 0;
  socklen_t soLen = sizeof soError;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soLen) != 0) return errno;
  return soError;
}

// Gives 0 when getsockname fails or the socket is neither IPv4 nor IPv6, so a port bound as 0 can
// be learnt afterwards.
unsigned NetLocalPort(int fd) {
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen) != 0) return 0;
  if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (bound.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return 0;
}

// The peer then reads end of file, while this side can still receive.
void NetShutdownWrite(int fd) {
  shutdown(fd, SHUT_WR);
}

// Entries are copied into poll's own array and back; the result is poll's: the number of entries
// with events, 0 on timeout, -1 with errno set.
int NetPoll(NetPollEntry* entries, int count, int timeoutMs) {
  std::vector<pollfd> watch(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < watch.size(); ++i)
    watch[i] = {entries[i].fd, entries[i].events, 0};
  const int ready = poll(watch.data(), static_cast<nfds_t>(count), timeoutMs);
  for (std::size_t i = 0; i < watch.size(); ++i) entries[i].revents = watch[i].revents;
  return ready;
}

std::string NetErrorText(int code) {
  return std::strerror(code);
}

bool NetUnixSocketsAvailable(std::string&) {
  return true;
}

// lstat reports a link at `path` as npkOther rather than what it points to; device and inode are
// written only when the path exists.
TNetPathKind NetPathKind(const std::string& path, unsigned long long& device,
                         unsigned long long& inode) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return npkNone;
  device = static_cast<unsigned long long>(st.st_dev);
  inode = static_cast<unsigned long long>(st.st_ino);
  return S_ISSOCK(st.st_mode) ? npkSocket : npkOther;
}

void NetRemovePath(const std::string& path) {
  unlink(path.c_str());
}

// ends[0] is the read end and ends[1] the write end; both non-blocking, so a wake-up never stalls
// on a full pipe and a drain stops once it is empty.
bool NetWakePair(int ends[2]) {
  if (pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    CloseOnExec(ends[i]);
    NetSetNonBlocking(ends[i]);
  }
  return true;
}

void NetWake(int writeEnd) {
  // The caller's errno survives the wake-up.
  const int savedErrno = errno;
  const char byte = 1;
  // A full pipe already wakes the reader.
  [[maybe_unused]] const ssize_t ignored = write(writeEnd, &byte, 1);
  errno = savedErrno;
}

bool NetDrain(int readEnd) {
  char bytes[64];
  bool any = false;
  while (read(readEnd, bytes, sizeof bytes) > 0) any = true;
  return any;
}

// Each end is set to -1 after closing, so a second call closes nothing.
void NetCloseWakePair(int ends[2]) {
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) close(ends[i]);
    ends[i] = -1;
  }
}

}  // namespace servoprog
