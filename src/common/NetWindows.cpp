// Sockets and wake-up channels on Windows: Winsock, WSAPoll, and a connected
// pair of loopback sockets standing in for a self-pipe, so one WSAPoll waits
// on sockets and wake-ups alike. Winsock's errors are turned into the POSIX
// numbers the callers test.
#include "common/Net.h"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace servoprog {

namespace {

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    // Without Winsock nothing here can work; each call then fails on its own.
    [[maybe_unused]] const int ignored = WSAStartup(MAKEWORD(2, 2), &data);
  });
}

SOCKET AsSocket(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

// Socket handles are small multiples of four in practice; one that does not
// fit an int is refused rather than cut.
int AsFd(SOCKET s) {
  if (s == INVALID_SOCKET) return -1;
  if (s > static_cast<SOCKET>(INT_MAX)) {
    closesocket(s);
    errno = EMFILE;
    return -1;
  }
  return static_cast<int>(s);
}

int ErrnoOf(int wsa) {
  switch (wsa) {
    case 0:
      return 0;
    case WSAEWOULDBLOCK:
      return EAGAIN;
    case WSAEINPROGRESS:
      return EINPROGRESS;
    case WSAEALREADY:
      return EALREADY;
    case WSAEISCONN:
      return EISCONN;
    case WSAEINTR:
      return EINTR;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAEAFNOSUPPORT:
    case WSAEPFNOSUPPORT:
      return EAFNOSUPPORT;
    case WSAEPROTONOSUPPORT:
    case WSAESOCKTNOSUPPORT:
      return EPROTONOSUPPORT;
    case WSAEACCES:
      return EACCES;
    case WSAEMFILE:
      return EMFILE;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAEINVAL:
    case WSAEFAULT:
      return EINVAL;
    case WSAENOTSOCK:
      return ENOTSOCK;
    default:
      return EIO;
  }
}

// Sets errno from Winsock's last error; returns `result` for a tail call.
template <typename T>
T Failed(T result) {
  errno = ErrnoOf(WSAGetLastError());
  return result;
}

void NotInherited(SOCKET s) {
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

int NetSocket(int family) {
  StartWinsock();
  const SOCKET s = WSASocketW(family, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Failed(-1);
  const int fd = AsFd(s);
  if (fd < 0) return -1;
  if (!NetSetNonBlocking(fd)) {
    const int error = errno;
    closesocket(s);
    errno = error;
    return -1;
  }
  return fd;
}

int NetClose(int fd) {
  return closesocket(AsSocket(fd)) == 0 ? 0 : Failed(-1);
}

bool NetSetNonBlocking(int fd) {
  u_long on = 1;
  return ioctlsocket(AsSocket(fd), static_cast<long>(FIONBIO), &on) == 0 || Failed(false);
}

int NetConnect(int fd, const sockaddr* address, socklen_t size) {
  if (connect(AsSocket(fd), address, size) == 0) return 0;
  const int wsa = WSAGetLastError();
  // A non-blocking connect under way says "would block" here.
  errno = wsa == WSAEWOULDBLOCK ? EINPROGRESS : ErrnoOf(wsa);
  return -1;
}

int NetBindListen(int fd, const sockaddr* address, socklen_t size, int backlog, bool reuse) {
  // SO_REUSEADDR means something else on Windows (another program may take
  // the port too); a port in TIME_WAIT is free for a new listener anyway.
  // Exclusive use keeps a second server from taking a port already in use.
  (void)reuse;
  BOOL exclusive = TRUE;
  setsockopt(AsSocket(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  if (bind(AsSocket(fd), address, size) != 0) return Failed(-1);
  if (listen(AsSocket(fd), backlog) != 0) return Failed(-1);
  return 0;
}

int NetAccept(int listenFd) {
  const SOCKET s = accept(AsSocket(listenFd), nullptr, nullptr);
  if (s == INVALID_SOCKET) return Failed(-1);
  NotInherited(s);
  const int fd = AsFd(s);
  if (fd >= 0) NetSetNonBlocking(fd);
  return fd;
}

ssize_t NetSend(int fd, const void* data, std::size_t size) {
  const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  const int n = send(AsSocket(fd), static_cast<const char*>(data), chunk, 0);
  return n == SOCKET_ERROR ? Failed<ssize_t>(-1) : n;
}

ssize_t NetRecv(int fd, void* data, std::size_t size, bool peek) {
  const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  const int n = recv(AsSocket(fd), static_cast<char*>(data), chunk, peek ? MSG_PEEK : 0);
  return n == SOCKET_ERROR ? Failed<ssize_t>(-1) : n;
}

int NetPendingError(int fd) {
  int soError = 0;
  int soLen = sizeof soError;
  if (getsockopt(AsSocket(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLen) !=
      0)
    return ErrnoOf(WSAGetLastError());
  return ErrnoOf(soError);
}

unsigned NetLocalPort(int fd) {
  sockaddr_storage bound{};
  int boundLen = sizeof bound;
  if (getsockname(AsSocket(fd), reinterpret_cast<sockaddr*>(&bound), &boundLen) != 0) return 0;
  if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  if (bound.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return 0;
}

void NetShutdownWrite(int fd) {
  shutdown(AsSocket(fd), SD_SEND);
}

int NetPoll(NetPollEntry* entries, int count, int timeoutMs) {
  std::vector<WSAPOLLFD> watch;
  std::vector<int> index;
  for (int i = 0; i < count; ++i) {
    entries[i].revents = 0;
    if (entries[i].fd < 0) continue;
    watch.push_back({AsSocket(entries[i].fd), entries[i].events, 0});
    index.push_back(i);
  }
  if (watch.empty()) {
    // WSAPoll refuses an empty set: a plain sleep does the same.
    if (timeoutMs > 0) Sleep(static_cast<DWORD>(timeoutMs));
    if (timeoutMs < 0) Sleep(INFINITE);
    return 0;
  }
  const int ready = WSAPoll(watch.data(), static_cast<ULONG>(watch.size()), timeoutMs);
  if (ready == SOCKET_ERROR) return Failed(-1);
  for (std::size_t k = 0; k < watch.size(); ++k)
    entries[index[k]].revents = watch[k].revents;
  return ready;
}

std::string NetErrorText(int code) {
  // The C runtime's texts stop at the classic numbers; the socket ones are
  // said here as POSIX systems say them.
  switch (code) {
    case ECONNREFUSED:
      return "Connection refused";
    case ETIMEDOUT:
      return "Connection timed out";
    case ECONNRESET:
      return "Connection reset by peer";
    case ECONNABORTED:
      return "Software caused connection abort";
    case EADDRINUSE:
      return "Address already in use";
    case EADDRNOTAVAIL:
      return "Cannot assign requested address";
    case EAFNOSUPPORT:
      return "Address family not supported by protocol";
    case ENETUNREACH:
      return "Network is unreachable";
    case EHOSTUNREACH:
      return "No route to host";
    case ENOTCONN:
      return "Transport endpoint is not connected";
    case EINPROGRESS:
      return "Operation now in progress";
    default:
      return std::strerror(code);
  }
}

bool NetUnixSocketsAvailable(std::string& why) {
  static const bool available = [] {
    StartWinsock();
    const SOCKET s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return false;
    closesocket(s);
    return true;
  }();
  if (!available)
    why = "Unix-domain sockets are not available on this system; use tcp:127.0.0.1:PORT instead";
  return available;
}

TNetPathKind NetPathKind(const std::string& path, unsigned long long& device,
                         unsigned long long& inode) {
  // A Unix-domain socket on Windows is a reparse point of its own tag.
  const std::wstring wide = std::filesystem::path(path).wstring();
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return npkNone;
  FindClose(search);
  const bool socket = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      found.dwReserved0 == IO_REPARSE_TAG_AF_UNIX;
  device = 0;
  inode = (static_cast<unsigned long long>(found.ftCreationTime.dwHighDateTime) << 32) |
          found.ftCreationTime.dwLowDateTime;
  return socket ? npkSocket : npkOther;
}

void NetRemovePath(const std::string& path) {
  DeleteFileW(std::filesystem::path(path).c_str());
}

bool NetWakePair(int ends[2]) {
  StartWinsock();
  ends[0] = ends[1] = -1;
  const int listener = NetSocket(AF_INET);
  if (listener < 0) return false;
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  loopback.sin_port = 0;
  bool ok = bind(AsSocket(listener), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0 &&
            listen(AsSocket(listener), 1) == 0;
  int nameLen = sizeof loopback;
  ok = ok && getsockname(AsSocket(listener), reinterpret_cast<sockaddr*>(&loopback), &nameLen) == 0;
  const int writer = ok ? NetSocket(AF_INET) : -1;
  ok = ok && writer >= 0;
  if (ok && NetConnect(writer, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0)
    ok = errno == EINPROGRESS;
  int reader = -1;
  if (ok) {
    // The connect completes at once on the loopback; a few moments at most.
    NetPollEntry incoming{listener, POLLIN, 0};
    ok = NetPoll(&incoming, 1, 5000) > 0 && (reader = NetAccept(listener)) >= 0;
  }
  if (ok) {
    NetPollEntry done{writer, POLLOUT, 0};
    ok = NetPoll(&done, 1, 5000) > 0 && NetPendingError(writer) == 0;
  }
  NetClose(listener);
  if (!ok) {
    if (writer >= 0) NetClose(writer);
    if (reader >= 0) NetClose(reader);
    return false;
  }
  // Wake-ups are single bytes that must go out at once.
  BOOL noDelay = TRUE;
  setsockopt(AsSocket(writer), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);
  ends[0] = reader;
  ends[1] = writer;
  return true;
}

void NetWake(int writeEnd) {
  const int savedErrno = errno;
  const int savedWsa = WSAGetLastError();
  const char byte = 1;
  // A full buffer already wakes the reader.
  send(AsSocket(writeEnd), &byte, 1, 0);
  WSASetLastError(savedWsa);
  errno = savedErrno;
}

bool NetDrain(int readEnd) {
  char bytes[64];
  bool any = false;
  while (recv(AsSocket(readEnd), bytes, sizeof bytes, 0) > 0) any = true;
  return any;
}

void NetCloseWakePair(int ends[2]) {
  for (int i = 0; i < 2; ++i) {
    if (ends[i] >= 0) closesocket(AsSocket(ends[i]));
    ends[i] = -1;
  }
}

}  // namespace servoprog
