#include "sim/ReportServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>

#include "common/Net.h"
#include "sim/VirtualAdapter.h"

namespace servoprog {

namespace {

std::string HelloLine(const VirtualAdapter& adapter) {
  char ids[32];
  std::snprintf(ids, sizeof ids, "HID %04X %04X", ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  std::string line = ids;
  if (!adapter.ProductString.empty()) line += " " + adapter.ProductString;
  return line + "\n";
}

}  // namespace

std::unique_ptr<ReportServer> ReportServer::Listen(const SocketAddress& address,
                                                   std::string& error) {
  std::unique_ptr<ReportServer> server(new ReportServer());
  server->address_ = address;
  if (!NetWakePair(server->stopPipe_)) {
    error = std::string("cannot create a pipe: ") + NetErrorText(errno);
    return nullptr;
  }

  const std::string uri = address.Uri();
  if (!address.Tcp) {
    if (std::string why; !NetUnixSocketsAvailable(why)) {
      error = uri + ": " + why;
      return nullptr;
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (address.Path.size() >= sizeof sa.sun_path) {
      error = uri + ": the socket path is too long";
      return nullptr;
    }
    std::memcpy(sa.sun_path, address.Path.c_str(), address.Path.size() + 1);
    unsigned long long device = 0, inode = 0;
    if (const TNetPathKind kind = NetPathKind(address.Path, device, inode); kind != npkNone) {
      if (kind != npkSocket) {
        error = uri + ": the path exists and is not a socket; not replacing it";
        return nullptr;
      }
      std::string why;
      int probe = ConnectSocket(address, std::chrono::milliseconds(200), why);
      if (probe >= 0) {
        NetClose(probe);
        error = uri + ": another server is already listening there";
        return nullptr;
      }
      NetRemovePath(address.Path);  // left behind by a server that died
    }
    int fd = NetSocket(AF_UNIX);
    if (fd < 0 || NetBindListen(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa, 4, false) != 0) {
      error = uri + ": cannot listen: " + NetErrorText(errno);
      if (fd >= 0) NetClose(fd);
      return nullptr;
    }
    server->listenFd_ = fd;
    if (NetPathKind(address.Path, device, inode) != npkNone) {
      server->fileDev_ = device;
      server->fileIno_ = inode;
    }
  } else {
    std::string host = address.Host;
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "localhost") host = "127.0.0.1";
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      family = v4->sin_family = AF_INET;
      v4->sin_port = htons(address.Port);
      len = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
      family = v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(address.Port);
      len = sizeof *v6;
    } else {
      error = uri + ": not a numeric loopback address";
      return nullptr;
    }
    int fd = NetSocket(family);
    if (fd < 0 || NetBindListen(fd, reinterpret_cast<sockaddr*>(&ss), len, 4, true) != 0) {
      error = uri + ": cannot listen: " + NetErrorText(errno);
      if (fd >= 0) NetClose(fd);
      return nullptr;
    }
    server->listenFd_ = fd;
    if (const unsigned port = NetLocalPort(fd); port != 0)
      server->address_.Port = static_cast<std::uint16_t>(port);
  }
  return server;
}

ReportServer::~ReportServer() {
  if (listenFd_ >= 0) NetClose(listenFd_);
  if (!address_.Tcp && fileIno_ != 0) {
    unsigned long long device = 0, inode = 0;
    if (NetPathKind(address_.Path, device, inode) == npkSocket && device == fileDev_ &&
        inode == fileIno_)
      NetRemovePath(address_.Path);
  }
  NetCloseWakePair(stopPipe_);
}

void ReportServer::Stop() {
  // Async-signal-safe; a full pipe already means "stop".
  NetWake(stopPipe_[1]);
}

ReportServer::TWaitResult ReportServer::Wait(
    int fd, short events, bool idle, std::chrono::steady_clock::time_point idleDeadline,
    std::optional<std::chrono::steady_clock::time_point> wake) {
  const bool serving = fd != listenFd_;
  auto msUntil = [](std::chrono::steady_clock::time_point at) {
    return std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now())
        .count();
  };
  for (;;) {
    int timeout = -1;
    if (idle && idleLimit_.count() > 0) {
      auto left = msUntil(idleDeadline);
      if (left <= 0) return wrIdle;
      timeout = left > 1000000 ? 1000000 : static_cast<int>(left);
    }
    if (wake) {
      auto left = msUntil(*wake);
      if (left <= 0) return wrWake;
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    NetPollEntry p[4] = {{fd, events, 0},
                         {stopPipe_[0], POLLIN, 0},
                         {stopWhenReadable_, POLLIN, 0},
                         {listenFd_, POLLIN, 0}};
    int r = NetPoll(p, serving ? 4 : 3, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return wrFailed;
    if (p[1].revents != 0 || p[2].revents != 0) {
      stopped_ = true;
      return wrStopped;
    }
    // The client first: one that has just hung up makes way for the
    // newcomer, which is then served rather than refused.
    if (p[0].revents != 0) return wrReady;
    if (serving && p[3].revents != 0) RefuseWaiting();
  }
}

void ReportServer::RefuseWaiting() {
  for (;;) {
    int fd = NetAccept(listenFd_);
    if (fd < 0) return;  // none left, or it gave up already
    // Best effort: a fresh connection's buffer takes one short line.
    [[maybe_unused]] ssize_t n = NetSend(fd, BUSY_LINE, std::strlen(BUSY_LINE));
    NetShutdownWrite(fd);
    NetClose(fd);
    // The first refusal is logged at once; the rest, which a client retrying
    // at every scan would make many, are counted when the client ends.
    if (refused_++ == 0 && log_)
      log_("refused another client: busy with one (one client at a time)");
  }
}

void ReportServer::Serve(VirtualAdapter& adapter,
                         const std::function<void(const std::string&)>& log) {
  log_ = log;
  while (!stopped_ && Wait(listenFd_, POLLIN, false, {}) == wrReady) {
    int fd = NetAccept(listenFd_);
    if (fd < 0) {
      // The client gave up already, or a transient error; anything else
      // would only repeat at once, so the server ends.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR ||
          errno == EPROTO)
        continue;
      if (log) log(std::string("accepting a connection failed: ") + NetErrorText(errno));
      break;
    }
    // A new connection is the adapter plugged in anew.
    if (adapter.Removed())
      adapter.Reconnect();
    else
      adapter.PowerUp();
    if (log) log("client connected");
    refused_ = 0;
    idled_ = false;
    bool goOn = ServeClient(fd, adapter);
    NetClose(fd);
    if (log) {
      std::string line =
          !goOn    ? "stopping"
          : idled_ ? "client dropped: no report for " + std::to_string(idleLimit_.count()) + " ms"
                   : "client disconnected";
      if (refused_ > 1)
        line += " (" + std::to_string(refused_ - 1) + " more connections refused meanwhile)";
      log(line);
    }
    if (!goOn) break;
  }
  log_ = nullptr;
}

bool ReportServer::ServeClient(int fd, VirtualAdapter& adapter) {
  using std::chrono::steady_clock;
  auto idleDeadline = steady_clock::now() + idleLimit_;
  // Replies not sent yet, oldest first, each with the time it may leave on
  // the adapter's clock: a held-back reply keeps those after it waiting too.
  struct Held {
    Report Bytes;
    steady_clock::time_point Due;
  };
  std::deque<Held> held;
  // When the oldest held reply is due, in this loop's own time.
  auto wake = [&]() -> std::optional<steady_clock::time_point> {
    if (held.empty()) return std::nullopt;
    return steady_clock::now() + (held.front().Due - adapter.AdapterClock().Now());
  };
  // False when the client is gone or dropped, or the server stops; true
  // also when a held reply has come due.
  auto wait = [&](short events) {
    switch (Wait(fd, events, true, idleDeadline, wake())) {
      case wrReady:
      case wrWake:
        return true;
      case wrIdle:
        idled_ = true;
        return false;
      case wrStopped:
      case wrFailed:
        return false;
    }
    return false;
  };
  auto sendAll = [&](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t sent = 0;
    while (sent < size) {
      ssize_t n = NetSend(fd, bytes + sent, size - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        // No wake-up here: nothing else can go out before this.
        const TWaitResult ready = Wait(fd, POLLOUT, true, idleDeadline);
        if (ready == wrIdle) idled_ = true;
        if (ready != wrReady) return false;
      } else {
        return false;
      }
    }
    return true;
  };
  // Sends every held reply whose time has come, in order.
  auto sendDue = [&] {
    while (!held.empty() && adapter.AdapterClock().Now() >= held.front().Due) {
      if (!sendAll(held.front().Bytes.data(), held.front().Bytes.size())) return false;
      held.pop_front();
    }
    return true;
  };
  std::string hello = HelloLine(adapter);
  if (!sendAll(hello.data(), hello.size())) return !stopped_;
  Report request{};
  std::size_t have = 0;
  for (;;) {
    if (!sendDue()) return !stopped_;
    ssize_t n = NetRecv(fd, request.data() + have, request.size() - have);
    if (n == 0) return true;  // the client went away
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (!wait(POLLIN)) return !stopped_;
        continue;
      }
      return true;
    }
    have += static_cast<std::size_t>(n);
    if (have < request.size()) continue;
    have = 0;
    idleDeadline = steady_clock::now() + idleLimit_;
    auto outcome = adapter.Exchange(request);
    if (adapter.Removed()) return true;  // unplugged: the connection ends
    if (outcome.Reply)
      held.push_back({*outcome.Reply, adapter.AdapterClock().Now() + outcome.ReplyDelay});
  }
}

}  // namespace servoprog
