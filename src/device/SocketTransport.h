// The report socket: an adapter emulated by another process, reached over a
// Unix-domain or loopback TCP stream socket. The emulator listens and greets
// each connection with one hello line, "HID vvvv pppp product string\n"; after
// that the stream carries whole 64-byte reports and nothing else.
//
// POSIX only (Linux, macOS); the rest of the program does not depend on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/Transport.h"

namespace servoprog {

// The longest hello line, its line feed included.
constexpr std::size_t MAX_HELLO_SIZE = 300;

// Where an emulator listens: `unix:PATH` or `tcp:HOST:PORT` with a loopback HOST.
struct SocketAddress {
  bool Tcp = false;
  std::string Path;  // unix: the socket file
  std::string Host;  // tcp: "127.x.y.z", "::1" or "localhost", as given
  std::uint16_t Port = 0;

  // The URI form, "unix:/tmp/a.sock" or "tcp:127.0.0.1:5000" ("tcp:[::1]:5000").
  std::string Uri() const;
};

// Parses `unix:PATH` or `tcp:HOST:PORT` (an IPv6 HOST may be bracketed). A TCP
// HOST must be in 127.0.0.0/8, ::1 or "localhost": the socket carries no
// authentication, so it must never reach another machine. Returns false with
// a message in `error`, leaving `address` unchanged, for anything else.
bool ParseSocketUri(const std::string& text, SocketAddress& address, std::string& error);

// What a hello line announces.
struct Hello {
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::string ProductString;
};

// Parses one hello line without its line feed (a trailing carriage return is
// tolerated): "HID", blank, four hex digits, blank, four hex digits, then
// optionally a blank and the product string (valid UTF-8, no control
// characters) to the end. Returns none, with the reason in `error`, otherwise.
std::optional<Hello> ParseHello(std::string_view line, std::string& error);

// Connects a stream socket to `address`, waiting at most `timeout`. Returns
// the connected descriptor, or -1 with the reason in `error`.
int ConnectSocket(const SocketAddress& address, std::chrono::milliseconds timeout,
                  std::string& error);

class SocketTransport : public Transport {
 public:
  enum TConnectResult {
    crConnected,  // hello received: a device has arrived
    crNoDevice,   // refused, unreachable or timed out: no device, nothing to report
    crBadHello,   // connected, but the hello was missing or malformed; closed again
    crPending,    // still connecting or waiting for the hello (SocketConnector only)
  };

  // Connects and reads the hello, waiting at most `connectTimeout` for the
  // connection and `helloTimeout` for the hello. Blocks: for one-shot callers
  // and tests; a scan uses SocketConnector. On crConnected `transport` holds
  // the device; otherwise it is left unchanged and `error` says why.
  static TConnectResult Connect(const SocketAddress& address,
                                std::chrono::milliseconds connectTimeout,
                                std::chrono::milliseconds helloTimeout,
                                std::unique_ptr<SocketTransport>& transport, std::string& error);
  // Takes over a connected descriptor whose hello has been read (tests, servers).
  SocketTransport(int fd, std::string path, Hello hello);
  ~SocketTransport() override;
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  // Sends the whole report. ioGone, and the device counts as removed, on any
  // socket error or end of stream; ioFailed, the connection kept, when the
  // socket cannot take a single byte now (a peer that stopped reading).
  IoResult Write(const Report& report) override;
  // Discards the reports taken in so far and every byte readable now. What
  // is left of a report begun before this point belongs to a stale reply and
  // is skipped whole when it comes. End of stream or an error closes the
  // connection.
  void ClearInput() override;
  // Reads what is readable without waiting and cuts it into whole reports (a
  // partial report stays buffered until the rest comes), then takes the
  // oldest. ioGone once the stream ended or failed and every report that came
  // before has been taken.
  IoResult TakeInput(Report& report) override;
  // Nobody pushes this transport's input: a driver watches InputDescriptor().
  void SetInputNotify(std::function<void()> /*notify*/) override {}
  // The socket: readable when input (or the end of the stream) has arrived.
  // -1 once the connection is closed.
  int InputDescriptor() const override { return fd_; }

  std::uint16_t VendorId() const override { return hello_.VendorId; }
  std::uint16_t ProductId() const override { return hello_.ProductId; }
  std::string ProductString() const override { return hello_.ProductString; }
  std::string Path() const override { return path_; }

  // Checks the connection without waiting and without taking any input (a
  // reply may be on its way to an operation): end of stream or an error
  // with nothing left to read closes it. Returns whether the device is
  // still there.
  bool CheckAlive();
  // The connection has ended (end of stream, error, or Close()).
  bool Removed() const { return fd_ < 0; }
  void Close();

 private:
  // Moves what is readable now into whole reports in inbox_, at most
  // INBOX_LIMIT of them. End of stream or an error closes the connection.
  void Pump();

  // Whole reports read ahead and not yet taken: a peer flooding the stream
  // is left in the kernel's buffer beyond this.
  static constexpr std::size_t INBOX_LIMIT = 256;

  int fd_;
  std::string path_;
  Hello hello_;
  std::deque<Report> inbox_;
  // Bytes of the current input report received so far (0 to 63): the stream
  // is cut into reports by position, so a partial late reply is skipped whole.
  std::size_t offset_ = 0;
  Report partial_{};
  // The report in progress began before the last request: skip it whole.
  bool skipRest_ = false;
};

// A connection to an emulator on its way to becoming a device: a
// non-blocking connect, then the hello line as its bytes come in. Nothing in
// it waits: each Advance() takes what has happened since the last one, so a
// thread that must stay responsive (the window's scan) simply asks again at
// its next scan. The bounds are measured by the times the caller passes in.
class SocketConnector {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Starts connecting to `address` at `now`. The connect must complete within
  // `connectTimeout` of `now`, the hello line within `helloTimeout` of the
  // moment an Advance() found the connect complete.
  SocketConnector(const SocketAddress& address, std::chrono::milliseconds connectTimeout,
                  std::chrono::milliseconds helloTimeout, TimePoint now);
  // Closes a connection that has not become a device.
  ~SocketConnector();
  SocketConnector(const SocketConnector&) = delete;
  SocketConnector& operator=(const SocketConnector&) = delete;

  // Checks without waiting whether the connect has completed, then takes the
  // hello bytes that have arrived. Returns crPending while the step under way
  // is within its bound, leaving `transport` and `error` unchanged; otherwise
  // the end: crConnected with the device in `transport` (nothing after the
  // line feed consumed), crNoDevice or crBadHello with the reason in `error`
  // and the connection closed. Not to be called again once it has ended.
  SocketTransport::TConnectResult Advance(TimePoint now,
                                          std::unique_ptr<SocketTransport>& transport,
                                          std::string& error);
  // When the step under way runs out of time.
  TimePoint Deadline() const { return connected_ ? helloDeadline_ : connectDeadline_; }
  // Waits until the socket is ready for the next step or `deadline` passes:
  // for callers that may block. Changes nothing.
  void Wait(TimePoint deadline) const;

 private:
  // Starts a connect to the next address of the list; false when none is left.
  bool StartNext(TimePoint now);
  SocketTransport::TConnectResult Fail(SocketTransport::TConnectResult result,
                                       const std::string& why, std::string& error);

  std::string uri_;
  std::vector<std::vector<std::uint8_t>> endpoints_;  // sockaddr bytes to try, in order
  std::size_t next_ = 0;
  int fd_ = -1;
  bool connected_ = false;
  // A Unix-domain listener with a full backlog refuses for now (EAGAIN): try again.
  bool retryConnect_ = false;
  int lastError_ = 0;
  std::chrono::milliseconds helloTimeout_;
  TimePoint connectDeadline_;
  TimePoint helloDeadline_;
  std::string line_;  // the hello line so far
};

}  // namespace servoprog
