// The listening side of the report socket: serves a virtual adapter to one
// client at a time, the way an external emulator would. `servoprog simulate`
// and the benchmarks run this same loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/SocketTransport.h"

namespace servoprog {

class VirtualAdapter;

class ReportServer {
 public:
  // Binds and listens on `address` (a TCP port of 0 picks a free one). A Unix
  // socket file left behind by a dead server is replaced; any other existing
  // file, or a live server on that path, is refused. Returns nullptr with the
  // reason in `error`, creating nothing.
  static std::unique_ptr<ReportServer> Listen(const SocketAddress& address, std::string& error);
  // Closes everything and removes the Unix socket file it created.
  ~ReportServer();
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;

  // Accepts one client after another: sends the hello line "HID 0471 13AA
  // <adapter's product string>", then answers each 64-byte output report with
  // the adapter's reply, if any. A client that disconnects is simply replaced
  // by the next; an adapter that is removed (fault switch) closes the
  // connection and comes back at the next one. Returns once Stop() is called.
  // The adapter's record keeps only the latest reports (up to 100000).
  // `log` receives one line per connection and disconnection.
  void Serve(VirtualAdapter& adapter, const std::function<void(const std::string&)>& log = {});
  // Makes Serve() return soon. Safe from another thread and from a signal handler.
  void Stop();
  // The descriptor Stop() writes to, for a signal handler that cannot call methods.
  int StopFd() const { return stopPipe_[1]; }

  // The address actually listened on (the chosen port for a TCP port of 0).
  const SocketAddress& Address() const { return address_; }

 private:
  ReportServer() = default;
  // Serves one connection until it ends or Stop(); false when stopped.
  bool ServeClient(int fd, VirtualAdapter& adapter);
  // Waits until `fd` is ready for `events`; false on Stop() or error.
  bool Wait(int fd, short events);

  SocketAddress address_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  bool stopped_ = false;
  // Identity of the socket file created, so only that file is ever removed.
  unsigned long long fileDev_ = 0, fileIno_ = 0;
};

}  // namespace servoprog
