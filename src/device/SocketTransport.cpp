/*
 * Connects to emulators over Unix-domain or loopback TCP sockets and carries fixed-size reports
 * over the stream. ParseSocketUri turns text into a SocketAddress and refuses any host that is not
 * loopback. SocketConnector then goes through the address's endpoints without blocking: each
 * Advance call checks the pending connect, then peeks and consumes the hello line up to its line
 * feed. It ends by handing the descriptor to a SocketTransport, and SocketTransport::Connect
 * repeats Advance and Wait for callers that may block. A SocketTransport rebuilds 64-byte reports
 * from the byte stream with partial_ and offset_. It closes its descriptor on end of stream or
 * error, after which reads and writes report ioGone.
 */
#include "device/SocketTransport.h"

#include "common/Net.h"
#include "common/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace servoprog {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string ErrnoText(int err) {
  return NetErrorText(err);
}

// Rounded up, so a wait never ends just before its deadline and spins.
int RemainingMs(steady_clock::time_point deadline) {
  // Rounding up means a deadline 0.3 ms away gives 1 ms, not 0. The result is capped at 1,000,000
  // ms so it fits in the int that poll takes.
  auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    int extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Every continuation byte must lie inside the string. With i at the last byte and extra 1, i +
    // 1 equals size, and the check rejects it.
    if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t MIN_BY_LENGTH[] = {0, 0x80, 0x800, 0x10000};
    // Example: C0 80 decodes to 0, below the two-byte minimum 0x80, and is rejected as overlong.
    // ED A0 80 decodes to 0xD800, a surrogate, and is rejected too.
    if (cp < MIN_BY_LENGTH[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

bool IsLoopbackHost(const std::string& host) {
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

// A non-blocking stream socket that is not inherited by child processes, or
// -1 with the reason in `err`.
int OpenSocket(int family, int& err) {
  int fd = NetSocket(family);
  if (fd < 0) err = errno;
  return fd;
}

const sockaddr* AsSockaddr(const std::vector<std::uint8_t>& bytes) {
  return reinterpret_cast<const sockaddr*>(bytes.data());
}

template <typename T>
std::vector<std::uint8_t> SockaddrBytes(const T& sa) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&sa);
  return std::vector<std::uint8_t>(p, p + sizeof sa);
}

// The socket addresses `address` stands for, in the order to try them. Only
// numeric loopback addresses are ever used: "localhost" is not looked up, so
// no name service can send the connection elsewhere.
std::vector<std::vector<std::uint8_t>> Endpoints(const SocketAddress& address) {
  std::vector<std::vector<std::uint8_t>> result;
  if (!address.Tcp) {
    std::string why;
    if (!NetUnixSocketsAvailable(why)) return result;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path that leaves no room for the terminating NUL gives no endpoint. The connection then
    // fails with the initial EINVAL.
    if (address.Path.size() < sizeof sa.sun_path) {
      std::memcpy(sa.sun_path, address.Path.c_str(), address.Path.size() + 1);
      result.push_back(SockaddrBytes(sa));
    }
    return result;
  }
  std::string lower = address.Host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<std::string> hosts;
  // For localhost, IPv4 is tried before IPv6. Any other host must already be a numeric address,
  // and one that inet_pton rejects adds nothing.
  if (lower == "localhost")
    hosts = {"127.0.0.1", "::1"};
  else
    hosts = {address.Host};
  for (const auto& host : hosts) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      v4.sin_port = htons(address.Port);
      result.push_back(SockaddrBytes(v4));
    } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(address.Port);
      result.push_back(SockaddrBytes(v6));
    }
  }
  return result;
}

// One connect, bounded by `deadline`. Returns the descriptor or -1 with
// errno-style reason in `err`.
int ConnectOnce(const std::vector<std::uint8_t>& endpoint, steady_clock::time_point deadline,
                int& err) {
  int fd = OpenSocket(AsSockaddr(endpoint)->sa_family, err);
  if (fd < 0) return -1;
  // A connect that completes at once returns at once. EINPROGRESS, EAGAIN and EINTR mean the
  // socket has to become writable first.
  if (NetConnect(fd, AsSockaddr(endpoint), static_cast<socklen_t>(endpoint.size())) == 0) return fd;
  if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR) {
    err = errno;
    NetClose(fd);
    return -1;
  }
  for (;;) {
    NetPollEntry p{fd, POLLOUT, 0};
    int r = NetPoll(&p, 1, RemainingMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A poll that times out is reported as ETIMEDOUT. The deadline is shared, so later endpoints
      // get only the time that is left.
      err = r == 0 ? ETIMEDOUT : errno;
      NetClose(fd);
      return -1;
    }
    break;
  }
  // Being writable only means the attempt is over. The socket's pending error says whether it was
  // refused.
  if (const int soError = NetPendingError(fd); soError != 0) {
    err = soError;
    NetClose(fd);
    return -1;
  }
  return fd;
}

// A received line as it can be shown in a message: bytes outside printable
// ASCII as \xHH, cut after 80 characters.
std::string Printable(std::string_view line) {
  std::string shown;
  for (char c : line) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      shown.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      shown += hex;
    }
    // Escaped bytes count four characters each toward the 80, so a line of control bytes is cut
    // after 20 of them.
    if (shown.size() >= 80) {
      shown += "...";
      break;
    }
  }
  return shown;
}

}  // namespace

std::string SocketAddress::Uri() const {
  if (!Tcp) return "unix:" + Path;
  // A host containing a colon is IPv6 and is bracketed, for example tcp:[::1]:5000, so the port
  // stays separable.
  if (Host.find(':') != std::string::npos) return "tcp:[" + Host + "]:" + std::to_string(Port);
  return "tcp:" + Host + ":" + std::to_string(Port);
}

bool ParseSocketUri(const std::string& text, SocketAddress& address, std::string& error) {
  if (text.rfind("unix:", 0) == 0) {
    SocketAddress a;
    a.Path = text.substr(5);
    if (std::string why; !NetUnixSocketsAvailable(why)) {
      error = "'" + text + "': " + why;
      return false;
    }
    if (a.Path.empty()) {
      error = "'" + text + "': the socket path is empty";
      return false;
    }
    // The length must leave room for the terminating NUL in sun_path, so a path of exactly
    // NET_UNIX_PATH_SIZE bytes is refused.
    if (a.Path.size() >= NET_UNIX_PATH_SIZE) {
      error = "'" + text + "': the socket path is too long for a Unix-domain socket";
      return false;
    }
    if (a.Path.find('\0') != std::string::npos) {
      error = "'" + text + "': the socket path contains a NUL byte";
      return false;
    }
    address = a;
    return true;
  }
  if (text.rfind("tcp:", 0) == 0) {
    std::string rest = text.substr(4);
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') {
      auto close = rest.find(']');
      if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
        error = "'" + text + "': expected tcp:[HOST]:PORT";
        return false;
      }
      host = rest.substr(1, close - 1);
      port = rest.substr(close + 2);
    } else {
      // Without brackets the last colon splits host from port. "tcp:::1:5000" therefore gives host
      // "::1" and port "5000".
      auto colon = rest.rfind(':');
      if (colon == std::string::npos) {
        error = "'" + text + "': expected tcp:HOST:PORT";
        return false;
      }
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    if (host.empty()) {
      error = "'" + text + "': the host is empty";
      return false;
    }
    unsigned long value = 0;
    // At most five digits are allowed before stoul, so it cannot overflow. 0 and 65536 are then
    // refused by the range check.
    bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) value = std::stoul(port);
    if (!digits || value < 1 || value > 65535) {
      error = "'" + text + "': the port must be a number from 1 to 65535";
      return false;
    }
    // The loopback check comes last, so a malformed address reports its syntax error first.
    // `address` is assigned only when every check passes.
    if (!IsLoopbackHost(host)) {
      error = "'" + text + "': the host must be a loopback address (127.0.0.0/8, ::1 or " +
              "localhost); the report socket is not authenticated and never leaves this machine";
      return false;
    }
    SocketAddress a;
    a.Tcp = true;
    a.Host = host;
    a.Port = static_cast<std::uint16_t>(value);
    address = a;
    return true;
  }
  error = "'" + text + "': expected unix:PATH or tcp:HOST:PORT";
  return false;
}

std::optional<Hello> ParseHello(std::string_view line, std::string& error) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Hello hello;
  // The fixed layout is "HID " at 0 to 3, four hex digits at 4 to 7, a blank at 8 and four hex
  // digits at 9 to 12, for 13 bytes. Example: "HID abcd 0123 Pad" gives vendor 0xABCD, product
  // 0x0123 and product string "Pad".
  const auto vid = line.size() >= 13 ? ParseHexDigits(line.substr(4, 4), 4) : std::nullopt;
  const auto pid = line.size() >= 13 ? ParseHexDigits(line.substr(9, 4), 4) : std::nullopt;
  if (line.size() < 13 || line.substr(0, 4) != "HID " || line[8] != ' ' || !vid || !pid) {
    error = "expected \"HID vvvv pppp product string\" with four hexadecimal digits each";
    return std::nullopt;
  }
  hello.VendorId = static_cast<std::uint16_t>(*vid);
  hello.ProductId = static_cast<std::uint16_t>(*pid);
  std::string_view product = line.substr(13);
  // An empty product string is allowed. If anything follows the product ID, it must start with one
  // blank, which is not part of the string.
  if (!product.empty()) {
    if (product[0] != ' ') {
      error = "expected a blank between the product ID and the product string";
      return std::nullopt;
    }
    product.remove_prefix(1);
  }
  for (char c : product) {
    auto u = static_cast<unsigned char>(c);
    // Tab and every other control byte are refused. Bytes of 0x80 and above pass here and are
    // checked by ValidUtf8 next.
    if (u < 0x20 || u == 0x7F) {
      error = "the product string contains a control character";
      return std::nullopt;
    }
  }
  if (!ValidUtf8(product)) {
    error = "the product string is not valid UTF-8";
    return std::nullopt;
  }
  hello.ProductString = std::string(product);
  return hello;
}

int ConnectSocket(const SocketAddress& address, milliseconds timeout, std::string& error) {
  const auto deadline = steady_clock::now() + timeout;
  // EINVAL is what the error says when Endpoints returns nothing. Otherwise it holds the reason
  // the last endpoint failed.
  int err = EINVAL;
  for (const auto& endpoint : Endpoints(address)) {
    int fd = ConnectOnce(endpoint, deadline, err);
    if (fd >= 0) return fd;
  }
  error = ErrnoText(err);
  return -1;
}

SocketTransport::TConnectResult SocketTransport::Connect(
    const SocketAddress& address, milliseconds connectTimeout, milliseconds helloTimeout,
    std::unique_ptr<SocketTransport>& transport, std::string& error) {
  // Runs the non-blocking connector to its end. Each Wait sleeps until the socket can make
  // progress or the connector's deadline comes, and Advance gives the result that is not
  // crPending.
  SocketConnector connector(address, connectTimeout, helloTimeout, steady_clock::now());
  for (;;) {
    auto result = connector.Advance(steady_clock::now(), transport, error);
    if (result != crPending) return result;
    connector.Wait(connector.Deadline());
  }
}

SocketConnector::SocketConnector(const SocketAddress& address, milliseconds connectTimeout,
                                 milliseconds helloTimeout, TimePoint now)
    : uri_(address.Uri()),
      endpoints_(Endpoints(address)),
      lastError_(EINVAL),
      helloTimeout_(helloTimeout),
      connectDeadline_(now + connectTimeout) {
  // The first connect starts at construction, so the first Advance can already find it complete.
  StartNext(now);
}

SocketConnector::~SocketConnector() {
  if (fd_ >= 0) NetClose(fd_);
}

// Tries endpoints from next_ onward until one connects or is under way. It returns false with fd_
// at -1 and lastError_ set once every endpoint is used up.
bool SocketConnector::StartNext(TimePoint now) {
  while (next_ < endpoints_.size()) {
    const auto& endpoint = endpoints_[next_++];
    fd_ = OpenSocket(AsSockaddr(endpoint)->sa_family, lastError_);
    if (fd_ < 0) continue;
    retryConnect_ = false;
    if (NetConnect(fd_, AsSockaddr(endpoint), static_cast<socklen_t>(endpoint.size())) == 0) {
      connected_ = true;
      helloDeadline_ = now + helloTimeout_;
      return true;
    }
    if (errno == EINPROGRESS || errno == EINTR) return true;
    // EAGAIN means the connect was not started at all. Advance calls connect again later instead
    // of polling the socket.
    if (errno == EAGAIN) {
      retryConnect_ = true;
      return true;
    }
    lastError_ = errno;
    NetClose(fd_);
    fd_ = -1;
  }
  return false;
}

SocketTransport::TConnectResult SocketConnector::Fail(SocketTransport::TConnectResult result,
                                                      const std::string& why, std::string& error) {
  if (fd_ >= 0) NetClose(fd_);
  fd_ = -1;
  error = uri_ + ": " + why;
  return result;
}

SocketTransport::TConnectResult SocketConnector::Advance(
    TimePoint now, std::unique_ptr<SocketTransport>& transport, std::string& error) {
  using Result = SocketTransport;
  while (!connected_) {
    // fd_ is -1 only when StartNext has used up every endpoint. The reason reported is the last
    // endpoint's error.
    if (fd_ < 0) return Fail(Result::crNoDevice, "no connection: " + ErrnoText(lastError_), error);
    bool done = false;
    if (retryConnect_) {
      const auto& endpoint = endpoints_[next_ - 1];
      // EISCONN from the repeated connect means an earlier attempt already succeeded. EINPROGRESS
      // or EALREADY means one is now under way, and from then on the socket is polled instead.
      if (NetConnect(fd_, AsSockaddr(endpoint), static_cast<socklen_t>(endpoint.size())) == 0 ||
          errno == EISCONN) {
        done = true;
      } else if (errno == EINPROGRESS || errno == EALREADY) {
        retryConnect_ = false;
      } else if (errno != EAGAIN && errno != EINTR) {
        lastError_ = errno;
        NetClose(fd_);
        fd_ = -1;
        StartNext(now);
        continue;
      }
    } else {
      NetPollEntry p{fd_, POLLOUT, 0};
      // A zero-timeout poll, so Advance never waits. Without writability the attempt stays pending
      // until connectDeadline_, which was set once for all endpoints together.
      if (NetPoll(&p, 1, 0) > 0) {
        const int soError = NetPendingError(fd_);
        if (soError != 0) {
          // Refused at this address: the next one, if any, is tried at once.
          lastError_ = soError;
          NetClose(fd_);
          fd_ = -1;
          StartNext(now);
          continue;
        }
        done = true;
      }
    }
    if (done) {
      connected_ = true;
      helloDeadline_ = now + helloTimeout_;
      break;
    }
    // The connect deadline is checked only after this call has made no progress.
    if (now >= connectDeadline_) {
      lastError_ = ETIMEDOUT;
      return Fail(Result::crNoDevice, "no connection: " + ErrnoText(ETIMEDOUT), error);
    }
    return Result::crPending;
  }

  // Peeked first, so nothing after the line feed is ever consumed: that
  // belongs to the reports.
  char buffer[MAX_HELLO_SIZE];
  for (;;) {
    const std::size_t room = MAX_HELLO_SIZE - line_.size();
    ssize_t n = NetRecv(fd_, buffer, room, true);
    if (n > 0) {
      const auto* end =
          static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
      // Only the bytes up to and including the line feed are consumed. Without a line feed
      // everything peeked is consumed and the loop peeks again.
      const std::size_t take =
          end ? static_cast<std::size_t>(end - buffer) + 1 : static_cast<std::size_t>(n);
      ssize_t got = NetRecv(fd_, buffer, take);
      if (got != static_cast<ssize_t>(take))
        return Fail(Result::crBadHello, "reading the hello line failed; connection closed", error);
      // The line feed itself is not stored in line_. A carriage return before it stays, and
      // ParseHello strips it.
      line_.append(buffer, end ? take - 1 : take);
      if (end) break;
      // room shrinks as line_ grows, so line_ never exceeds MAX_HELLO_SIZE. Reaching that size
      // without a line feed fails.
      if (line_.size() >= MAX_HELLO_SIZE)
        return Fail(Result::crBadHello,
                    "hello line longer than " + std::to_string(MAX_HELLO_SIZE) +
                        " bytes; connection closed",
                    error);
      continue;
    }
    if (n == 0)
      return Fail(Result::crBadHello, "the emulator closed the connection before its hello line",
                  error);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return Fail(Result::crBadHello, "reading the hello line failed: " + ErrnoText(errno), error);
    // The hello deadline is checked only when no bytes are waiting. A line that is still arriving
    // keeps being read.
    if (now >= helloDeadline_)
      return Fail(Result::crBadHello,
                  "no hello line within " + std::to_string(helloTimeout_.count()) +
                      " ms; connection closed",
                  error);
    return Result::crPending;
  }
  std::string why;
  auto hello = ParseHello(line_, why);
  if (!hello)
    return Fail(
        Result::crBadHello,
        "malformed hello line \"" + Printable(line_) + "\" (" + why + "); connection closed",
        error);
  // The descriptor now belongs to the transport. Setting fd_ to -1 keeps the destructor from
  // closing it.
  transport = std::make_unique<SocketTransport>(fd_, uri_, std::move(*hello));
  fd_ = -1;
  return Result::crConnected;
}

void SocketConnector::Wait(TimePoint deadline) const {
  if (fd_ < 0) return;
  int ms = RemainingMs(deadline);
  // The socket gives no readiness to poll for while a connect has to be repeated, so this only
  // sleeps at most 10 ms before the next Advance.
  if (retryConnect_) {
    // Nothing to poll for: a full backlog gives no sign when it drains.
    NetPoll(nullptr, 0, std::min(ms, 10));
    return;
  }
  // Before the connect completes, writability signals the end of the attempt. After it, readable
  // input means hello bytes.
  NetPollEntry p{fd_, static_cast<short>(connected_ ? POLLIN : POLLOUT), 0};
  NetPoll(&p, 1, ms);
}

SocketTransport::SocketTransport(int fd, std::string path, Hello hello)
    : fd_(fd), path_(std::move(path)), hello_(std::move(hello)) {
  // Reads and writes rely on EAGAIN instead of blocking, so the socket is set non-blocking even if
  // the caller did not.
  if (fd_ >= 0) NetSetNonBlocking(fd_);
}

SocketTransport::~SocketTransport() {
  Close();
}

void SocketTransport::Close() {
  if (fd_ >= 0) NetClose(fd_);
  fd_ = -1;
}

void SocketTransport::ClearInput() {
  inbox_.clear();
  if (fd_ < 0) return;
  std::uint8_t scratch[4 * REPORT_SIZE];
  for (;;) {
    ssize_t n = NetRecv(fd_, scratch, sizeof scratch);
    if (n > 0) {
      // Stale bytes are discarded, but their count keeps the report framing. Example: offset_ 10
      // plus 100 drained bytes gives (10 + 100) % 64 = 46, so 18 bytes of that report are still to
      // come.
      offset_ = (offset_ + static_cast<std::size_t>(n)) % REPORT_SIZE;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close();  // end of stream or error: the device is gone
    return;
  }
  // What is left of a report begun before this point belongs to a stale
  // reply: it is skipped before the next report is taken.
  skipRest_ = offset_ != 0;
}

bool SocketTransport::CheckAlive() {
  if (fd_ < 0) return false;
  std::uint8_t byte = 0;
  for (;;) {
    // Peeked, not read: the input stays where TakeInput finds it.
    ssize_t n = NetRecv(fd_, &byte, 1, true);
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // The end of the stream with nothing before it, or an error.
    Close();
    return false;
  }
}

void SocketTransport::Pump() {
  while (fd_ >= 0 && inbox_.size() < INBOX_LIMIT) {
    // Each read asks only for what the current report still lacks, so bytes of the next report
    // never land in partial_.
    ssize_t n = NetRecv(fd_, partial_.data() + offset_, REPORT_SIZE - offset_);
    if (n > 0) {
      offset_ += static_cast<std::size_t>(n);
      if (offset_ < REPORT_SIZE) continue;
      offset_ = 0;
      // The first report completed after ClearInput is the one that was cut, and it is dropped
      // instead of queued.
      if (skipRest_)
        skipRest_ = false;
      else
        inbox_.push_back(partial_);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // After Close, fd_ is -1 and the loop ends. Reports already in inbox_ can still be taken.
    Close();  // end of stream or error: the device is gone
  }
}

IoResult SocketTransport::TakeInput(Report& report) {
  // The socket is read only when the inbox is empty. Queued reports are returned first, even after
  // the peer has gone.
  if (inbox_.empty()) Pump();
  if (inbox_.empty()) return fd_ < 0 ? ioGone : ioTimedOut;
  report = inbox_.front();
  inbox_.pop_front();
  return ioOk;
}

IoResult SocketTransport::Write(const Report& report) {
  if (fd_ < 0) return ioGone;
  std::size_t sent = 0;
  // Once part of a report is out, the rest must follow or the stream loses
  // its framing: give the kernel buffer a bounded time to take it.
  auto deadline = steady_clock::now() + milliseconds(1000);
  while (sent < report.size()) {
    ssize_t n = NetSend(fd_, report.data() + sent, report.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Nothing of it went out: the stream is intact and nothing waits.
      if (sent == 0) return ioFailed;
      NetPollEntry p{fd_, POLLOUT, 0};
      // A full buffer in the middle of a report waits for writability until the one-second
      // deadline. A timeout, or any other send error, closes the socket.
      if (NetPoll(&p, 1, RemainingMs(deadline)) > 0) continue;
    }
    Close();
    return ioGone;
  }
  return ioOk;
}

}  // namespace servoprog
