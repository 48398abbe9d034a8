// The listening side of the report socket: serves a virtual adapter to one
// client at a time, the way an external emulator would. `servoprog simulate`
// and the benchmarks run this same loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/SocketTransport.h"

namespace servoprog {

class VirtualAdapter;

// What a client that connects while another is served receives before the
// server closes it: a line no hello parser takes for a device.
constexpr const char* BUSY_LINE = "BUSY one client at a time\n";
// How long a client may stay silent before it is dropped, by default.
constexpr std::chrono::milliseconds DEFAULT_IDLE_LIMIT{10000};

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

  // Accepts one client after another: the adapter powers up for each
  // (VirtualAdapter::PowerUp, or Reconnect after a removal), is greeted with
  // the hello line "HID 0471 13AA <adapter's product string>", then each
  // 64-byte output report is answered with the adapter's reply, if any. A
  // removal (fault switch) ends the connection; the adapter comes back at the
  // next. A reply the adapter holds back (its Slow switch) is sent once its
  // time has come on the adapter's clock, in order with the replies after
  // it; the loop goes on meanwhile, refusing newcomers and taking further
  // requests. One client at a time, as one adapter serves one program: a client
  // that connects meanwhile gets the line BUSY_LINE and is closed at once. A
  // client that sends no report for the idle limit is dropped. Returns once
  // Stop() is called. `log` receives one line per connection, disconnection
  // and refusal.
  void Serve(VirtualAdapter& adapter, const std::function<void(const std::string&)>& log = {});
  // Makes Serve() return soon. Safe from another thread and from a signal handler.
  void Stop();
  // The descriptor Stop() writes to, for a signal handler that cannot call methods.
  int StopFd() const { return stopPipe_[1]; }
  // Makes Serve() return once `fd` becomes readable (an interrupt's wake-up
  // descriptor); -1: none. Set before Serve().
  void StopWhenReadable(int fd) { stopWhenReadable_ = fd; }
  // How long a client may go without sending a report (or leave a reply
  // untaken) before it is dropped; zero: never. Set before Serve().
  void SetIdleLimit(std::chrono::milliseconds limit) { idleLimit_ = limit; }

  // The address actually listened on (the chosen port for a TCP port of 0).
  const SocketAddress& Address() const { return address_; }

 private:
  ReportServer() = default;
  enum TWaitResult { wrReady, wrStopped, wrIdle, wrWake, wrFailed };
  // Serves one connection until it ends or Stop(); false when stopped.
  bool ServeClient(int fd, VirtualAdapter& adapter);
  // Waits until `fd` is ready for `events`, until Stop(), while `idle` is
  // set until the idle limit passes, and until `wake` (wrWake) when given;
  // refuses other clients meanwhile when `fd` is a client's.
  TWaitResult Wait(int fd, short events, bool idle,
                   std::chrono::steady_clock::time_point idleDeadline,
                   std::optional<std::chrono::steady_clock::time_point> wake = std::nullopt);
  // Turns away every connection waiting to be accepted.
  void RefuseWaiting();

  SocketAddress address_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  bool stopped_ = false;
  int stopWhenReadable_ = -1;
  std::chrono::milliseconds idleLimit_{DEFAULT_IDLE_LIMIT};
  // Connections turned away while the current client is served.
  int refused_ = 0;
  // The current client was dropped for its silence.
  bool idled_ = false;
  // Serve()'s log; empty: none.
  std::function<void(const std::string&)> log_;
  // Identity of the socket file created, so only that file is ever removed.
  unsigned long long fileDev_ = 0, fileIno_ = 0;
};

}  // namespace servoprog
