// Stream sockets and wake-up channels the same way on every system: a socket
// is a small non-negative int, failures set errno to the POSIX error number
// (EAGAIN for "would block", EINPROGRESS for a connect under way), and
// NetPoll waits on sockets and wake-up channels together. The socket address
// types and byte-order helpers come from the system's own headers, included
// here; this header and its two implementations are the only places that
// know which system they are on.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <afunix.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#endif
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace servoprog {

// The longest Unix-domain socket path, with its terminating zero.
constexpr std::size_t NET_UNIX_PATH_SIZE = sizeof(sockaddr_un{}.sun_path);

// A new non-blocking stream socket of `family`, not inherited by child
// processes; -1 with errno set.
int NetSocket(int family);
int NetClose(int fd);
bool NetSetNonBlocking(int fd);
// connect(); on a non-blocking socket a connect under way fails with
// EINPROGRESS (or EAGAIN where the system says so).
int NetConnect(int fd, const sockaddr* address, socklen_t size);
// Binds and listens; `reuse` lets a TCP server take its port again at once.
int NetBindListen(int fd, const sockaddr* address, socklen_t size, int backlog, bool reuse);
// The next waiting connection as a non-blocking socket, not inherited; -1
// with errno set (EAGAIN: none waiting).
int NetAccept(int listenFd);
// send() that never raises a signal for a vanished peer.
ssize_t NetSend(int fd, const void* data, std::size_t size);
// recv(); with `peek` the bytes stay for the next read.
ssize_t NetRecv(int fd, void* data, std::size_t size, bool peek = false);
// The error a non-blocking connect ended with (0: connected).
int NetPendingError(int fd);
// The local port a TCP socket is bound to; 0 when unknown.
unsigned NetLocalPort(int fd);
void NetShutdownWrite(int fd);

// One entry for NetPoll; a negative fd is skipped. `events` and `revents`
// use POLLIN and POLLOUT (and report POLLERR, POLLHUP).
struct NetPollEntry {
  int fd;
  short events;
  short revents;
};
// Waits until one entry is ready or `timeoutMs` passes (-1: no limit). The
// count of ready entries, 0 on time-out, -1 with errno set.
int NetPoll(NetPollEntry* entries, int count, int timeoutMs);

// The text for an error number set by the functions here.
std::string NetErrorText(int code);

// Whether this system offers Unix-domain stream sockets; `why` says what to
// use instead when it does not.
bool NetUnixSocketsAvailable(std::string& why);

// What is at a Unix-domain socket's path, and which file it is.
enum TNetPathKind { npkNone, npkSocket, npkOther };
TNetPathKind NetPathKind(const std::string& path, unsigned long long& device,
                         unsigned long long& inode);
void NetRemovePath(const std::string& path);

// A wake-up channel: [0] becomes readable for NetPoll once NetWake wrote to
// [1]. Both ends non-blocking and not inherited. NetWake is safe in a signal
// handler. False when the system could not make one.
bool NetWakePair(int ends[2]);
void NetWake(int writeEnd);
// Reads everything written so far; true when anything was.
bool NetDrain(int readEnd);
void NetCloseWakePair(int ends[2]);

}  // namespace servoprog
