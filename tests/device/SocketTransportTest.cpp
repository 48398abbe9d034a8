// The report socket, client side: addresses, the hello line, reports over the
// stream, late replies and removal, against a small scripted emulator; and the
// server side that `simulate` runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/Commands.h"
#include "device/HidController.h"
#include "device/SocketTransport.h"
#include "sim/ReportServer.h"
#include "sim/VirtualAdapter.h"
#include "support/FakeClock.h"

namespace servoprog::test {
namespace {

using std::chrono::milliseconds;

// Every wait of the emulator is bounded, so a failing test ends instead of hanging.
constexpr int GUARD_MS = 5000;

// Sends the whole buffer, looping over partial sends; MSG_NOSIGNAL makes a closed peer an error
// return instead of a SIGPIPE, and any send of zero or less gives false.
bool SendAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
// Sends the text without a terminator, so callers add the line feed themselves.
bool SendText(int fd, const std::string& text) {
  return SendAll(fd, text.data(), text.size());
}

// Reads exactly `size` bytes, waiting up to GUARD_MS for each piece; false on silence, error, or a
// close before everything came.
bool ReadExactly(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, GUARD_MS) <= 0) return false;
    ssize_t n = recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Bytes received until the peer closes.
int CountUntilEof(int fd) {
  int total = 0;
  std::uint8_t buffer[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Silence for GUARD_MS gives -1, so callers can tell a peer that never closed from one that
    // closed after sending 0 bytes.
    if (poll(&p, 1, GUARD_MS) <= 0) return -1;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // recv returns 0 at the close; an error also ends the count with the bytes seen so far.
    if (n <= 0) return total;
    total += static_cast<int>(n);
  }
}

// Hands turns between the test and an emulator thread; every wait is bounded.
class Turns {
 public:
  // Sets the step outright, even to a lower value, and wakes every waiter.
  void Reach(int step) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = step;
    changed_.notify_all();
  }
  bool WaitFor(int step) {
    std::unique_lock<std::mutex> lock(mutex_);
    // True as soon as the step is at or past `step`, so waiting for a step already reached returns
    // at once; false after GUARD_MS.
    return changed_.wait_for(lock, milliseconds(GUARD_MS), [&] { return step_ >= step; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int step_ = 0;
};

// Polls about once a millisecond, at most GUARD_MS times, then returns the condition's last value,
// so a late true still counts.
bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < GUARD_MS && !condition(); ++i) std::this_thread::sleep_for(milliseconds(1));
  return condition();
}

// What a driver does for the socket: wait until its descriptor is readable,
// then take what came, until a report, the end or the deadline.
IoResult AwaitInput(Transport& transport, Report& report, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const IoResult got = transport.TakeInput(report);
    // A report, the end or a failure is returned at once; only a timeout goes on to wait.
    if (got.Status != ioTimedOut) return got;
    const int fd = transport.InputDescriptor();
    const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative descriptor leaves nothing to wait on, so the timeout is final; `left` is rounded
    // up, so a fraction of a millisecond still leads to one more poll.
    if (fd < 0 || left.count() <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    // The poll result is ignored: whatever woke it, the loop takes input again and checks the
    // deadline again.
    poll(&p, 1, static_cast<int>(left.count()));
  }
}

// Every byte is `value` except byte 0, which is REPORT_ID; Filled(0xA1) gives REPORT_ID, 0xA1,
// 0xA1, and so on.
Report Filled(std::uint8_t value) {
  Report r;
  r.fill(value);
  r[0] = REPORT_ID;
  return r;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the Xs in place, which is why the pattern is a writable array and not a
    // literal.
    char pattern[] = "/tmp/servoprog-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // Removes the directory and everything in it, socket files included.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A scripted emulator: listens on a Unix socket and runs `script` on each of
// the first `connections` connections, in its own thread.
class FakeEmulator {
 public:
  // The socket sits in a new temporary directory, so each emulator has its own path.
  explicit FakeEmulator(std::function<void(int)> script, int connections = 1) {
    address_.Path = dir_.File("emu.sock");
    listenFd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, address_.Path.c_str());
    // Bind and listen failures are recorded with EXPECT, so the constructor still finishes and the
    // thread still starts.
    EXPECT_EQ(bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(listen(listenFd_, 4), 0);
    // Connections are served one after another on this single thread; a client that connects
    // meanwhile waits in the backlog of 4 until the script for the one before returns.
    thread_ = std::thread([this, script, connections] {
      for (int i = 0; i < connections; ++i) {
        pollfd p{listenFd_, POLLIN, 0};
        // If no client comes within GUARD_MS, the thread ends early, so a test that connects fewer
        // than `connections` times still finishes.
        if (poll(&p, 1, GUARD_MS) <= 0) return;
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;
        script(fd);
        // This close is what the client sees as the emulator going away.
        close(fd);
      }
    });
  }
  // Joins before closing the listening socket, which the thread still polls; this can block up to
  // GUARD_MS for each connection that never came.
  ~FakeEmulator() {
    thread_.join();
    close(listenFd_);
  }
  const SocketAddress& Address() const { return address_; }
  // Builds the DeviceUri from the address's text form, so it goes through the same parsing as an
  // address a user types.
  DeviceUri Uri() const {
    DeviceUri uri;
    std::string error;
    EXPECT_TRUE(ParseDeviceUri(address_.Uri(), uri, error)) << error;
    return uri;
  }

 private:
  // Destroyed last of the members, so the directory is removed only after the thread and the
  // listening socket are gone.
  TempDir dir_;
  SocketAddress address_;
  int listenFd_ = -1;
  std::thread thread_;
};

// Uses GUARD_MS for both the connect bound and the hello bound; on failure the EXPECT records the
// error and a null pointer is returned.
std::unique_ptr<SocketTransport> ConnectTo(const FakeEmulator& emulator) {
  std::unique_ptr<SocketTransport> transport;
  std::string error;
  auto result = SocketTransport::Connect(emulator.Address(), milliseconds(GUARD_MS),
                                         milliseconds(GUARD_MS), transport, error);
  EXPECT_EQ(result, SocketTransport::crConnected) << error;
  return transport;
}

// --- addresses ---

struct UriCase {
  std::string text;
  bool ok;
  // Checked only when `ok` is true.
  TDeviceSource source;
  std::string errorPart;  // expected in the message when refused
};

class DeviceUriTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(DeviceUriTest, ParsesOrRefusesWithAReason) {
  const auto& c = GetParam();
  DeviceUri uri;
  // A marker: a refused address must leave the output untouched.
  uri.Text = "untouched";
  std::string error;
  // The list passed last holds `sim`, and the table expects `sim` to parse as dsPlugged while
  // `HID` in capitals is refused.
  bool ok = ParseDeviceUri(c.text, uri, error, {"sim"});
  ASSERT_EQ(ok, c.ok) << c.text << ": " << error;
  if (ok) {
    EXPECT_EQ(uri.Source, c.source);
  } else {
    EXPECT_EQ(uri.Text, "untouched");
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

// Unix paths may be relative; a TCP host must be loopback: any 127.x.x.x, localhost in any letter
// case, or ::1 with or without brackets. Refusals are matched by a fragment of the message; for
// example port 0, 65536 and `+80` all name the port, and a path of 121 bytes is too long for a
// Unix socket address.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceUriTest,
    ::testing::Values(UriCase{"hid", true, dsHid, ""}, UriCase{"sim", true, dsPlugged, ""},
                      UriCase{"unix:/tmp/a.sock", true, dsSocket, ""},
                      UriCase{"unix:relative/a.sock", true, dsSocket, ""},
                      UriCase{"tcp:127.0.0.1:5000", true, dsSocket, ""},
                      UriCase{"tcp:127.200.3.4:1", true, dsSocket, ""},
                      UriCase{"tcp:localhost:65535", true, dsSocket, ""},
                      UriCase{"tcp:LocalHost:80", true, dsSocket, ""},
                      UriCase{"tcp:[::1]:5000", true, dsSocket, ""},
                      UriCase{"tcp:::1:5000", true, dsSocket, ""},
                      UriCase{"", false, dsHid, "unknown device source"},
                      UriCase{"HID", false, dsHid, "unknown device source"},
                      UriCase{"usb:1", false, dsHid, "unknown device source"},
                      UriCase{"unix:", false, dsHid, "empty"},
                      UriCase{"unix:/" + std::string(120, 'a'), false, dsHid, "too long"},
                      UriCase{"tcp:127.0.0.1", false, dsHid, "tcp:HOST:PORT"},
                      UriCase{"tcp::5000", false, dsHid, "host is empty"},
                      UriCase{"tcp:127.0.0.1:0", false, dsHid, "port"},
                      UriCase{"tcp:127.0.0.1:65536", false, dsHid, "port"},
                      UriCase{"tcp:127.0.0.1:+80", false, dsHid, "port"},
                      UriCase{"tcp:[::1]5000", false, dsHid, "tcp:[HOST]:PORT"},
                      UriCase{"tcp:10.0.0.1:5000", false, dsHid, "loopback"},
                      UriCase{"tcp:128.0.0.1:5000", false, dsHid, "loopback"},
                      UriCase{"tcp:0.0.0.0:5000", false, dsHid, "loopback"},
                      UriCase{"tcp:[::2]:5000", false, dsHid, "loopback"},
                      UriCase{"tcp:example.com:5000", false, dsHid, "loopback"},
                      UriCase{"tcp:localhost.example.com:5000", false, dsHid, "loopback"}));

// --- the hello line ---

struct HelloCase {
  std::string line;  // without its line feed
  bool ok;
  std::uint16_t vid, pid;
  // The text after the IDs, kept exactly as sent, inner and edge blanks included.
  std::string product;
};

class HelloTest : public ::testing::TestWithParam<HelloCase> {};

TEST_P(HelloTest, ParsesIdsAndProductOrRefuses) {
  const auto& c = GetParam();
  std::string error;
  auto hello = ParseHello(c.line, error);
  ASSERT_EQ(hello.has_value(), c.ok) << c.line << ": " << error;
  if (!hello) {
    // Every refusal must come with a reason.
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(hello->VendorId, c.vid);
  EXPECT_EQ(hello->ProductId, c.pid);
  EXPECT_EQ(hello->ProductString, c.product);
}

// The line must start with uppercase `HID`, then four hex digits, one blank and four hex digits,
// in either letter case. After one separating blank the product is kept verbatim, a trailing
// carriage return is dropped, a line without a product gives an empty string, and the product must
// be valid UTF-8 with no tab or NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, HelloTest,
    ::testing::Values(HelloCase{"HID 0471 13AA Servo Programmer V1.2", true, 0x0471, 0x13AA,
                                "Servo Programmer V1.2"},
                      HelloCase{"HID 0471 13aa  two  blanks ", true, 0x0471, 0x13AA,
                                " two  blanks "},
                      HelloCase{"HID 046D C52B Mouse\r", true, 0x046D, 0xC52B, "Mouse"},
                      HelloCase{"HID 0471 13AA", true, 0x0471, 0x13AA, ""},
                      HelloCase{"HID 0471 13AA Servo \xC3\xA9 \xE2\x82\xAC", true, 0x0471, 0x13AA,
                                "Servo \xC3\xA9 \xE2\x82\xAC"},
                      HelloCase{"", false, 0, 0, ""}, HelloCase{"HID", false, 0, 0, ""},
                      HelloCase{"hid 0471 13AA x", false, 0, 0, ""},
                      HelloCase{"HID 471 13AA x", false, 0, 0, ""},
                      HelloCase{"HID 0471 13AG x", false, 0, 0, ""},
                      HelloCase{"HID 0471  13AA x", false, 0, 0, ""},
                      HelloCase{"HID 0471 13AAx", false, 0, 0, ""},
                      HelloCase{"HID 0471 13AA a\tb", false, 0, 0, ""},
                      HelloCase{std::string("HID 0471 13AA a\0b", 17), false, 0, 0, ""},
                      HelloCase{"HID 0471 13AA \xC0\xAF", false, 0, 0, ""},      // overlong
                      HelloCase{"HID 0471 13AA \xED\xA0\x80", false, 0, 0, ""},  // surrogate
                      HelloCase{"HID 0471 13AA \xE2\x82", false, 0, 0, ""},      // truncated
                      HelloCase{"HID 0471 13AA \xFF", false, 0, 0, ""}));

// `name` becomes the name of each generated test, through the lambda given to the instantiation.
struct ConnectCase {
  const char* name;
  std::string sent;  // what the emulator sends before waiting for the close
  SocketTransport::TConnectResult result;
  std::string errorPart;
};

class HelloOverSocketTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(HelloOverSocketTest, ConnectsOnlyOnAWholeValidLine) {
  const auto& c = GetParam();
  FakeEmulator emulator([&](int fd) {
    SendText(fd, c.sent);
    // After a good hello the emulator keeps the connection until the client closes it, so the
    // connect is judged on a live socket; in the refused cases it closes right after sending.
    if (c.result == SocketTransport::crConnected) CountUntilEof(fd);
  });
  std::unique_ptr<SocketTransport> transport;
  std::string error;
  auto result = SocketTransport::Connect(emulator.Address(), milliseconds(GUARD_MS),
                                         milliseconds(GUARD_MS), transport, error);
  EXPECT_EQ(result, c.result) << error;
  // A transport is handed out exactly when the connect succeeds.
  EXPECT_EQ(transport != nullptr, c.result == SocketTransport::crConnected);
  if (c.result != SocketTransport::crConnected) {
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

// The whole line, line feed included, may be at most 300 bytes: `HID 0471 13AA ` is 14 bytes, and
// 14 + 285 + 1 = 300 connects, while one more x gives 301 and is refused. A line cut off by the
// close is refused even though its text would parse.
INSTANTIATE_TEST_SUITE_P(
    Table, HelloOverSocketTest,
    ::testing::Values(ConnectCase{"Good", "HID 0471 13AA Servo Programmer V1.2\n",
                                  SocketTransport::crConnected, ""},
                      ConnectCase{"LongestLine", "HID 0471 13AA " + std::string(285, 'x') + "\n",
                                  SocketTransport::crConnected, ""},
                      ConnectCase{"LineTooLong", "HID 0471 13AA " + std::string(286, 'x') + "\n",
                                  SocketTransport::crBadHello, "longer than 300"},
                      ConnectCase{"Malformed", "HELLO\n", SocketTransport::crBadHello,
                                  "malformed hello"},
                      ConnectCase{"ClosedBeforeLineFeed", "HID 0471 13AA x",
                                  SocketTransport::crBadHello, "closed the connection before"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Nothing listening at the path counts as no device, not as a bad hello, and no transport is
// given.
TEST(SocketTransportTest, NoListenerIsNoDevice) {
  TempDir dir;
  SocketAddress address;
  address.Path = dir.File("nobody.sock");
  std::unique_ptr<SocketTransport> transport;
  std::string error;
  EXPECT_EQ(
      SocketTransport::Connect(address, milliseconds(500), milliseconds(500), transport, error),
      SocketTransport::crNoDevice);
  EXPECT_EQ(transport, nullptr);
}

TEST(SocketTransportTest, SilentEmulatorIsClosedAfterTheHelloTimeOut) {
  std::promise<void> done;
  FakeEmulator emulator([&](int fd) {
    CountUntilEof(fd);  // never says hello
    done.set_value();
  });
  std::unique_ptr<SocketTransport> transport;
  std::string error;
  // The connect bound is generous and the hello bound only 50 ms, so it is the silence that ends
  // the attempt.
  EXPECT_EQ(SocketTransport::Connect(emulator.Address(), milliseconds(GUARD_MS), milliseconds(50),
                                     transport, error),
            SocketTransport::crBadHello);
  EXPECT_NE(error.find("no hello line"), std::string::npos) << error;
  done.get_future().wait();  // the emulator saw the close
}

// --- reports ---

TEST(SocketTransportTest, ExchangesWholeReportsAfterTheHello) {
  // Each request is echoed with byte 1 set to 1 and byte 63 set to the complement of the request's
  // byte 1, so a reply shows which request it answers.
  FakeEmulator emulator([](int fd) {
    SendText(fd, "HID 0471 13AA Servo Programmer V1.2\n");
    Report request;
    // Ends when the client closes or stays silent for GUARD_MS.
    while (ReadExactly(fd, request.data(), request.size())) {
      Report reply = request;
      reply[1] = 1;
      reply[63] = static_cast<std::uint8_t>(request[1] ^ 0xFF);
      // Split in two so the reader has to join them.
      SendAll(fd, reply.data(), 10);
      SendAll(fd, reply.data() + 10, 54);
    }
  });
  auto transport = ConnectTo(emulator);
  ASSERT_TRUE(transport);
  // The IDs in this hello are expected to be the adapter's vendor and product IDs.
  EXPECT_EQ(transport->VendorId(), ADAPTER_VENDOR_ID);
  EXPECT_EQ(transport->ProductId(), ADAPTER_PRODUCT_ID);
  EXPECT_EQ(transport->ProductString(), "Servo Programmer V1.2");
  // Path is `unix:` followed by the socket path.
  EXPECT_EQ(transport->Path(), "unix:" + emulator.Address().Path);
  for (std::uint8_t command : {CMD_READ_ADAPTER, CMD_IDENTIFY}) {
    Report request = Filled(0x33);
    request[1] = command;
    ASSERT_TRUE(transport->Write(request));
    Report reply{};
    ASSERT_TRUE(AwaitInput(*transport, reply, milliseconds(GUARD_MS)));
    EXPECT_EQ(reply[1], 1);
    // Byte 2 carries over from the request, which was filled with 0x33.
    EXPECT_EQ(reply[2], 0x33);
    EXPECT_EQ(reply[63], command ^ 0xFF);
  }
}

// A reply that comes after its wait timed out must never be taken for the
// reply to the next request, whether it arrives whole or in pieces around
// the next request: clearing the input before the request skips it whole.
struct LateCase {
  std::size_t duringRead;   // bytes of the late reply sent while the read still waits
  std::size_t beforeWrite;  // bytes sent after the read gave up, before the next request
};

class LateReplyTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateReplyTest, IsDiscardedBeforeTheNextRequest) {
  const auto c = GetParam();
  // Different fillings tell the late reply apart from the awaited one.
  const Report late = Filled(0xA1), next = Filled(0xB2);
  // The two promises place the emulator's sends around the client's timed-out wait and its
  // ClearInput.
  std::promise<void> readGaveUp, sentBeforeWrite;
  auto gaveUp = readGaveUp.get_future();
  FakeEmulator emulator([&](int fd) {
    SendText(fd, "HID 0471 13AA Servo Programmer V1.2\n");
    Report request;
    if (!ReadExactly(fd, request.data(), request.size())) return;
    SendAll(fd, late.data(), c.duringRead);
    gaveUp.wait();
    SendAll(fd, late.data() + c.duringRead, c.beforeWrite);
    sentBeforeWrite.set_value();
    if (!ReadExactly(fd, request.data(), request.size())) return;
    // The rest of the late reply follows the second request, just ahead of the real reply;
    // LateCase{20, 30} sends 20, then 30, then the remaining 14 of the 64 bytes, then `next`.
    std::size_t rest = REPORT_SIZE - c.duringRead - c.beforeWrite;
    SendAll(fd, late.data() + REPORT_SIZE - rest, rest);
    SendAll(fd, next.data(), next.size());
    CountUntilEof(fd);
  });
  auto transport = ConnectTo(emulator);
  ASSERT_TRUE(transport);
  Report reply{};
  ASSERT_TRUE(transport->Write(Filled(0x01)));
  // The 100 ms wait gives up with part of the late reply, or none of it, taken in.
  EXPECT_EQ(AwaitInput(*transport, reply, milliseconds(100)).Status, ioTimedOut);
  readGaveUp.set_value();
  sentBeforeWrite.get_future().wait();
  // Clearing, once the emulator has sent its bytes before the write, must drop the whole late
  // reply, including the bytes still to come after the next request.
  transport->ClearInput();
  ASSERT_TRUE(transport->Write(Filled(0x02)));
  ASSERT_TRUE(AwaitInput(*transport, reply, milliseconds(GUARD_MS)));
  // The late bytes sent after the request are skipped as well, so the first whole report taken is
  // `next`.
  EXPECT_EQ(reply, next);
  // Skipping a late reply does not count as the device going away.
  EXPECT_FALSE(transport->Removed());
}

INSTANTIATE_TEST_SUITE_P(Table, LateReplyTest,
                         ::testing::Values(LateCase{0, 64}, LateCase{0, 30}, LateCase{20, 0},
                                           LateCase{20, 30}, LateCase{10, 54}),
                         [](const auto& testInfo) {
                           return "During" + std::to_string(testInfo.param.duringRead) + "Before" +
                                  std::to_string(testInfo.param.beforeWrite);
                         });

// Taking input never waits: a report is taken once whole, those that came
// before the end of the stream are taken before the end is reported.
TEST(SocketTransportTest, TakesWholeReportsWithoutWaitingAndTheEndAfterThem) {
  const Report first = Filled(0xA1), second = Filled(0xB2);
  Turns turns;
  FakeEmulator emulator([&](int fd) {
    SendText(fd, "HID 0471 13AA Servo Programmer V1.2\n");
    Report request;
    // Nothing is sent until both the request and the test's go-ahead have come.
    if (!ReadExactly(fd, request.data(), request.size()) || !turns.WaitFor(1)) return;
    SendAll(fd, first.data(), 30);
    turns.Reach(2);
    if (!turns.WaitFor(3)) return;
    SendAll(fd, first.data() + 30, REPORT_SIZE - 30);
    SendAll(fd, second.data(), second.size());
    // Closing only the write side puts the end of the stream right after the second report, while
    // the emulator still reads until the client closes.
    shutdown(fd, SHUT_WR);
    turns.Reach(4);
    CountUntilEof(fd);
  });
  auto transport = ConnectTo(emulator);
  ASSERT_TRUE(transport);
  const int fd = transport->InputDescriptor();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(transport->Write(Filled(0x01)));
  Report reply{};
  // Nothing is sent before the test says so: a take that waited would
  // wait until the emulator gave up.
  EXPECT_EQ(transport->TakeInput(reply).Status, ioTimedOut);

  turns.Reach(1);
  ASSERT_TRUE(turns.WaitFor(2));
  pollfd p{fd, POLLIN, 0};
  // The 30 bytes have arrived and made the descriptor readable.
  ASSERT_EQ(poll(&p, 1, GUARD_MS), 1);
  EXPECT_EQ(transport->TakeInput(reply).Status, ioTimedOut) << "30 bytes are no report";
  EXPECT_EQ(poll(&p, 1, 0), 0) << "what came was taken in, so the descriptor is quiet";

  turns.Reach(3);
  ASSERT_TRUE(turns.WaitFor(4));
  // Both reports are taken whole and in order before the end shows.
  ASSERT_TRUE(transport->TakeInput(reply));
  EXPECT_EQ(reply, first);
  ASSERT_TRUE(transport->TakeInput(reply));
  EXPECT_EQ(reply, second);
  // The end is reported as ioGone, and only after the queued reports.
  EXPECT_EQ(transport->TakeInput(reply).Status, ioGone);
  EXPECT_EQ(reply, second) << "a failed take leaves the report alone";
  EXPECT_TRUE(transport->Removed());
  // Once gone, the transport gives no descriptor, which also ends AwaitInput's waiting.
  EXPECT_EQ(transport->InputDescriptor(), -1);
  // A write after the end also fails as gone.
  EXPECT_EQ(transport->Write(Filled(0x02)).Status, ioGone);
}

// --- through the controller ---

// A scan carried through the socket connections under way, as `servoprog
// devices` does, pausing between the steps (for real, or on a test clock).
template <class Pause>
std::vector<HidEvent> ScanSettled(HidController& controller, Pause pause) {
  // Scan returns at once; while socket connections are still under way, ScanPending carries them
  // on and its events are appended, so the result holds everything one settled scan found.
  auto events = controller.Scan();
  while (controller.Connecting()) {
    pause(std::chrono::milliseconds(5));
    auto more = controller.ScanPending();
    events.insert(events.end(), more.begin(), more.end());
  }
  return events;
}
std::vector<HidEvent> ScanSettled(HidController& controller) {
  // Pauses with real sleeps.
  return ScanSettled(controller, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

// Both bounds are GUARD_MS; diagnostics go into the caller's vector, which must outlive the
// controller.
HidControllerOptions Collecting(std::vector<std::string>& diagnostics) {
  HidControllerOptions options;
  options.ConnectTimeout = milliseconds(GUARD_MS);
  options.HelloTimeout = milliseconds(GUARD_MS);
  options.Diagnostic = [&diagnostics](const std::string& text) { diagnostics.push_back(text); };
  return options;
}

TEST(SocketControllerTest, DeviceWithOtherIdsArrivesButIsNeverWrittenTo) {
  // -2 means the emulator has not finished counting; CountUntilEof itself gives -1 only when it
  // times out.
  std::atomic<int> bytesSeen{-2};
  FakeEmulator emulator([&](int fd) {
    SendText(fd, "HID 046D C52B Some Mouse\n");
    bytesSeen = CountUntilEof(fd);
  });
  std::vector<std::string> diagnostics;
  {
    HidController controller({emulator.Uri()}, Collecting(diagnostics));
    auto events = ScanSettled(controller);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, heArrival);
    EXPECT_EQ(events[0].Device->VendorId(), 0x046D);
    EXPECT_EQ(events[0].Device->ProductId(), 0xC52B);
    EXPECT_EQ(events[0].Device->ProductString(), "Some Mouse");
    // A device with other IDs still arrives, but it is not an adapter and cannot be checked out.
    EXPECT_FALSE(events[0].Device->IsAdapter());
    EXPECT_EQ(controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID), nullptr);
    // A device already reported does not arrive again on the next scan.
    EXPECT_TRUE(controller.Scan().empty());
  }
  // The controller is gone, so the connection is closed; the emulator counted.
  for (int i = 0; i < 500 && bytesSeen == -2; ++i) std::this_thread::sleep_for(milliseconds(10));
  // Zero bytes: the controller never wrote to this device.
  EXPECT_EQ(bytesSeen, 0);
  // Other IDs are not a diagnostic.
  EXPECT_TRUE(diagnostics.empty());
}

TEST(SocketControllerTest, MalformedHelloIsReportedOnceAndIsNoDevice) {
  // Two connections, so the second settled scan tries again and meets the same bad hello.
  FakeEmulator emulator([](int fd) { SendText(fd, "HELLO 0471 13AA\n"); }, 2);
  std::vector<std::string> diagnostics;
  HidController controller({emulator.Uri()}, Collecting(diagnostics));
  EXPECT_TRUE(ScanSettled(controller).empty());
  EXPECT_TRUE(ScanSettled(controller).empty());
  // One diagnostic over both attempts: the same problem is not reported twice.
  ASSERT_EQ(diagnostics.size(), 1u);
  // The message quotes the refused line without its line feed.
  EXPECT_NE(diagnostics[0].find("malformed hello line \"HELLO 0471 13AA\""), std::string::npos)
      << diagnostics[0];
  EXPECT_TRUE(controller.Devices().empty());
}

// A scan checks the connection while an operation awaits its reply: it must
// leave the reply for the operation, and still see the end once it comes.
TEST(SocketControllerTest, AScanLeavesAPendingReplyAndReportsTheEndAfterIt) {
  Turns turns;
  FakeEmulator emulator([&](int fd) {
    SendText(fd, "HID 0471 13AA Servo Programmer V1.2\n");
    Report request;
    if (!ReadExactly(fd, request.data(), request.size())) return;
    Report reply = request;
    reply[1] = 1;
    SendAll(fd, reply.data(), reply.size());
    // Keeps the connection open until the test allows, then returns, which closes it.
    turns.WaitFor(1);
  });
  std::vector<std::string> diagnostics;
  HidController controller({emulator.Uri()}, Collecting(diagnostics));
  ASSERT_EQ(ScanSettled(controller).size(), 1u);
  Transport* adapter = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(adapter->Write(Filled(0x07)));
  // Waits until the reply is in the socket, so the scan below runs with a reply pending.
  pollfd p{adapter->InputDescriptor(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, GUARD_MS), 1);
  EXPECT_TRUE(controller.Scan().empty());
  EXPECT_EQ(poll(&p, 1, 0), 1) << "the scan must leave the reply to be taken";
  Report reply{};
  // The reply is still whole and goes to the operation.
  ASSERT_TRUE(adapter->TakeInput(reply));
  EXPECT_EQ(reply[1], 1);
  EXPECT_EQ(reply[2], 0x07);

  turns.Reach(1);  // the emulator closes the connection
  std::vector<HidEvent> events;
  // Scans until one reports the close, which can take a moment to reach the socket; the events of
  // the first scan that has any are kept.
  ASSERT_TRUE(Eventually([&] {
    if (events.empty()) events = controller.Scan();
    return !events.empty();
  }));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, heRemoval);
  EXPECT_EQ(adapter->TakeInput(reply).Status, ioGone);
  // Releasing after the removal hands the transport back.
  controller.Release(adapter);
  EXPECT_TRUE(diagnostics.empty());
}

TEST(SocketControllerTest, RemovalMidReadFailsTheReadAndTheNextScanReportsIt) {
  FakeEmulator emulator([](int fd) {
    SendText(fd, "HID 0471 13AA Servo Programmer V1.2\n");
    Report request;
    // Reads the request, then returns without replying, which closes the connection.
    ReadExactly(fd, request.data(), request.size());
    // Unplugged before the reply.
  });
  std::vector<std::string> diagnostics;
  HidController controller({emulator.Uri()}, Collecting(diagnostics));
  auto arrivals = ScanSettled(controller);
  ASSERT_EQ(arrivals.size(), 1u);
  Transport* adapter = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  ASSERT_NE(adapter, nullptr);
  ASSERT_TRUE(adapter->Write(Filled(0x01)));
  Report reply{};
  // The pending read ends as gone, not as a timeout.
  EXPECT_EQ(AwaitInput(*adapter, reply, milliseconds(GUARD_MS)).Status, ioGone);

  auto events = controller.Scan();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, heRemoval);
  // The removal names the same device object that arrived.
  EXPECT_EQ(events[0].Device, arrivals[0].Device);
  // Still checked out here, so it is kept and marked absent.
  EXPECT_TRUE(events[0].Device->Held());
  EXPECT_FALSE(events[0].Device->Present());
  // Still a valid object while the removal is being handled; it just fails.
  EXPECT_FALSE(adapter->Write(Filled(0x02)));
  controller.Release(adapter);
  // Only after the release does the controller forget the removed device.
  EXPECT_TRUE(controller.Devices().empty());
  EXPECT_TRUE(diagnostics.empty());
}

// --- scans that never wait ---

// Options whose bounds run on `clock` alone, so nothing expires unless the test says so.
HidControllerOptions OnClock(FakeClock& clock, std::vector<std::string>& diagnostics) {
  HidControllerOptions options = Collecting(diagnostics);
  // Different bounds, 2 s to connect and 10 s for the hello, so a test can tell which one expired.
  options.ConnectTimeout = std::chrono::seconds(2);
  options.HelloTimeout = std::chrono::seconds(10);
  // The controller's bounds read this clock, so time moves only when the test changes `clock.now`.
  options.Clk = &clock;
  return options;
}


TEST(SocketScanTest, APeerThatAcceptsAndStaysSilentDoesNotHoldUpTheScan) {
  Turns turns;
  std::atomic<bool> spoke{false};
  FakeEmulator emulator([&](int fd) {
    // Says nothing until the test allows it.
    turns.WaitFor(1);
    spoke = true;
    SendText(fd, "HID 0471 13AA Late Adapter\n");
    turns.Reach(2);
    CountUntilEof(fd);
  });
  FakeClock clock;
  std::vector<std::string> diagnostics;
  HidController controller({emulator.Uri()}, OnClock(clock, diagnostics));
  EXPECT_TRUE(controller.Scan().empty());
  EXPECT_TRUE(controller.Scan().empty());
  // Two scans came back at once even though the peer had accepted and stayed silent.
  EXPECT_FALSE(spoke) << "a scan waited for the hello line";
  // The connection is still pending, kept for later scans.
  EXPECT_TRUE(controller.Connecting());

  turns.Reach(1);
  ASSERT_TRUE(turns.WaitFor(2));
  // Once the hello has been sent, the next scan completes the connection.
  auto events = controller.Scan();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, heArrival);
  EXPECT_EQ(events[0].Device->ProductString(), "Late Adapter");
  // Nothing remains pending.
  EXPECT_FALSE(controller.Connecting());
  EXPECT_TRUE(controller.Scan().empty());
  EXPECT_TRUE(diagnostics.empty());
}

TEST(SocketScanTest, AHelloArrivingInPiecesBetweenScansIsOneDevice) {
  // The line is cut inside a hex field and inside the product, and its carriage return comes in a
  // piece before the line feed.
  const std::vector<std::string> pieces = {"HID 04", "71 13AA Spl", "it Adapter\r", "\n"};
  Turns turns;
  FakeEmulator emulator([&](int fd) {
    for (int i = 0; i < static_cast<int>(pieces.size()); ++i) {
      // Odd steps let the emulator send piece i and even steps tell the test it was sent: for i =
      // 1 the emulator waits for step 3 and then reaches 4.
      if (!turns.WaitFor(2 * i + 1)) return;
      SendText(fd, pieces[static_cast<std::size_t>(i)]);
      turns.Reach(2 * i + 2);
    }
    CountUntilEof(fd);
  });
  FakeClock clock;
  std::vector<std::string> diagnostics;
  HidController controller({emulator.Uri()}, OnClock(clock, diagnostics));
  EXPECT_TRUE(controller.Scan().empty());
  for (int i = 0; i < static_cast<int>(pieces.size()); ++i) {
    turns.Reach(2 * i + 1);
    ASSERT_TRUE(turns.WaitFor(2 * i + 2));
    // Each scan comes 500 ms later on the test clock, 2 s for all four pieces, well inside the 10
    // s hello bound.
    clock.now += milliseconds(500);
    auto events = controller.Scan();
    if (i + 1 < static_cast<int>(pieces.size())) {
      EXPECT_TRUE(events.empty()) << "after piece " << i;
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].Device->IsAdapter());
    // The carriage return is not part of the product.
    EXPECT_EQ(events[0].Device->ProductString(), "Split Adapter");
  }
  EXPECT_EQ(controller.Devices().size(), 1u);
  EXPECT_TRUE(diagnostics.empty());
}

TEST(SocketScanTest, APeerThatNeverSaysHelloIsDroppedAfterTheBoundAndReportedOnce) {
  std::atomic<int> closed{0};
  FakeEmulator emulator(
      [&](int fd) {
        // Counts a connection that the client closed after the emulator sent nothing.
        if (CountUntilEof(fd) == 0) ++closed;
      },
      2);
  FakeClock clock;
  std::vector<std::string> diagnostics;
  HidController controller({emulator.Uri()}, OnClock(clock, diagnostics));
  EXPECT_TRUE(controller.Scan().empty());
  // 9 s on the test clock is still inside the 10 s hello bound.
  clock.now += std::chrono::seconds(9);
  EXPECT_TRUE(controller.Scan().empty());
  EXPECT_TRUE(controller.Connecting());
  EXPECT_TRUE(diagnostics.empty());

  // At 11 s the bound has passed: this scan drops the connection and reports it.
  clock.now += std::chrono::seconds(2);
  EXPECT_TRUE(controller.Scan().empty());
  EXPECT_FALSE(controller.Connecting());
  ASSERT_EQ(diagnostics.size(), 1u);
  // The bound is named in milliseconds.
  EXPECT_NE(diagnostics[0].find("no hello line within 10000 ms"), std::string::npos)
      << diagnostics[0];
  // Dropping the connection closes it, which the emulator counts.
  EXPECT_TRUE(Eventually([&] { return closed == 1; })) << "the connection stayed open";

  // Tried anew at a later scan, given up again, but not reported twice.
  EXPECT_TRUE(controller.Scan().empty());
  // The next scan opens a new connection, taken by the emulator's second accept.
  EXPECT_TRUE(controller.Connecting());
  clock.now += std::chrono::seconds(11);
  EXPECT_TRUE(controller.Scan().empty());
  EXPECT_FALSE(controller.Connecting());
  // Giving up a second time adds no diagnostic.
  EXPECT_EQ(diagnostics.size(), 1u);
  EXPECT_TRUE(Eventually([&] { return closed == 2; }));
}

// A listener whose backlog is full leaves a Unix-domain connect pending: it
// is retried at each scan within its bound, then given up without a report.
TEST(SocketScanTest, AConnectThatCannotCompleteIsGivenUpAfterItsBoundAndTriedAgain) {
  TempDir dir;
  DeviceUri uri;
  std::string error;
  ASSERT_TRUE(ParseDeviceUri("unix:" + dir.File("full.sock"), uri, error)) << error;
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strcpy(sa.sun_path, uri.Socket.Path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // With a backlog of 0 and `filler` already queued, the controller's connect stays pending.
  ASSERT_EQ(listen(listener, 0), 0);
  int filler = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

  FakeClock clock;
  std::vector<std::string> diagnostics;
  HidController controller({uri}, OnClock(clock, diagnostics));
  EXPECT_TRUE(controller.Scan().empty());
  EXPECT_TRUE(controller.Connecting());
  // 1 s is inside the 2 s connect bound.
  clock.now += std::chrono::seconds(1);
  EXPECT_TRUE(controller.Scan().empty());
  EXPECT_TRUE(controller.Connecting());
  // 3 s in all passes the bound.
  clock.now += std::chrono::seconds(2);
  EXPECT_TRUE(controller.Scan().empty());
  EXPECT_FALSE(controller.Connecting());
  // The timeout is kept among the source's problems, not sent as a diagnostic.
  EXPECT_NE(controller.SourceProblems()[0].find("timed out"), std::string::npos)
      << controller.SourceProblems()[0];
  EXPECT_TRUE(diagnostics.empty());

  // Room again: the next attempt connects and the hello completes it.
  int queued = accept(listener, nullptr, nullptr);
  // With the queued connection accepted and closed, and `filler` closed too, the backlog has room
  // again.
  close(queued);
  close(filler);
  // This scan starts a new connect, which now reaches the listener.
  EXPECT_TRUE(controller.Scan().empty());
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, GUARD_MS), 1);
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(SendText(peer, "HID 0471 13AA Roomy\n"));
  // With the hello in the socket, this scan completes the device.
  auto events = controller.Scan();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Device->ProductString(), "Roomy");
  close(peer);
  close(listener);
}

TEST(SocketScanTest, ASettledScanWaitsOnlyUntilTheHelloBound) {
  std::promise<void> closed;
  FakeEmulator emulator([&](int fd) {
    CountUntilEof(fd);
    closed.set_value();
  });
  FakeClock clock;
  std::vector<std::string> diagnostics;
  HidController controller({emulator.Uri()}, OnClock(clock, diagnostics));
  // Pauses move the test clock instead of sleeping, so the settled scan ends as soon as the 10 s
  // hello bound passes on that clock.
  EXPECT_TRUE(ScanSettled(controller, [&clock](std::chrono::milliseconds d) { clock.Sleep(d); }).empty());
  EXPECT_FALSE(controller.Connecting());
  // The pauses are 5 ms each, so it stops just past 10 s and well before 11 s.
  EXPECT_GE(clock.now - std::chrono::steady_clock::time_point{}, std::chrono::seconds(10));
  EXPECT_LT(clock.now - std::chrono::steady_clock::time_point{}, std::chrono::seconds(11));
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("no hello line"), std::string::npos) << diagnostics[0];
  // The dropped connection is closed, which ends the emulator's count.
  EXPECT_EQ(closed.get_future().wait_for(milliseconds(GUARD_MS)), std::future_status::ready);
}

// --- the server that `simulate` runs ---

class ReportServerTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReportServerTest, ServesTheVirtualAdapterToOneClientAfterAnother) {
  const bool tcp = GetParam();
  TempDir dir;
  SocketAddress address;
  address.Tcp = tcp;
  address.Host = "127.0.0.1";
  address.Path = dir.File("sim.sock");
  std::string error;
  auto server = ReportServer::Listen(address, error);
  ASSERT_TRUE(server) << error;
  SimConfig config;
  config.ProductString = "Bench Adapter 7";
  VirtualAdapter adapter(config);
  // Serve runs on its own thread until Stop.
  std::thread serving([&] { server->Serve(adapter); });

  DeviceUri uri;
  // The address is taken as the server reports it.
  ASSERT_TRUE(ParseDeviceUri(server->Address().Uri(), uri, error)) << error;
  std::vector<std::string> diagnostics;
  // Two controllers in turn; each is destroyed at the end of its pass, closing its connection
  // before the next one connects.
  for (int client = 0; client < 2; ++client) {
    HidController controller({uri}, Collecting(diagnostics));
    auto events = ScanSettled(controller);
    ASSERT_EQ(events.size(), 1u) << "client " << client;
    EXPECT_EQ(events[0].Device->ProductString(), "Bench Adapter 7");
    EXPECT_TRUE(events[0].Device->IsAdapter());
    Transport* t = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
    ASSERT_NE(t, nullptr);
    Report request{};
    request[0] = REPORT_ID;
    request[1] = CMD_READ_ADAPTER;
    // Byte 4 asks for ADAPTER_SETTINGS_SIZE bytes; byte 5 of the reply is expected to hold the
    // ready mode.
    request[4] = ADAPTER_SETTINGS_SIZE;
    ASSERT_TRUE(t->Write(request));
    Report reply{};
    ASSERT_TRUE(AwaitInput(*t, reply, milliseconds(GUARD_MS)));
    EXPECT_EQ(reply[1], 1);
    EXPECT_EQ(reply[5], ADAPTER_MODE_READY);
    controller.Release(t);
  }
  server->Stop();
  serving.join();
  // One report from each client.
  EXPECT_EQ(adapter.ReportCount(), 2);
  server.reset();
  // No socket file is left at the path once the server is gone.
  EXPECT_FALSE(std::filesystem::exists(address.Path));
}

INSTANTIATE_TEST_SUITE_P(UnixAndTcp, ReportServerTest, ::testing::Values(false, true),
                         [](const auto& testInfo) { return testInfo.param ? "Tcp" : "Unix"; });

// The server's log, gathered from its thread.
class LogLines {
 public:
  // Lines come from the server's thread, hence the lock.
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      changed_.notify_all();
    };
  }
  // Waits, bounded, for a line containing `part`.
  bool WaitFor(const std::string& part) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Count runs inside the wait's predicate, with the mutex held.
    return changed_.wait_for(lock, milliseconds(GUARD_MS), [&] { return Count(part) > 0; });
  }
  int CountOf(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Count(part);
  }

 private:
  // The caller must hold `mutex_`.
  int Count(const std::string& part) const {
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
      return line.find(part) != std::string::npos;
    }));
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A report server on a Unix socket, serving in its own thread until the end of the test.
class ServerRig {
 public:
  // `clock` goes to the adapter, so its timing can follow a clock the test moves.
  explicit ServerRig(std::chrono::milliseconds idleLimit = DEFAULT_IDLE_LIMIT,
                     Clock& clock = DefaultClock())
      : adapter(SimConfig{}, clock) {
    SocketAddress address;
    address.Path = dir_.File("sim.sock");
    std::string error;
    server_ = ReportServer::Listen(address, error);
    EXPECT_TRUE(server_) << error;
    // Without a server nothing starts, and the destructor then does nothing.
    if (!server_) return;
    server_->SetIdleLimit(idleLimit);
    EXPECT_TRUE(ParseDeviceUri(address.Uri(), uri, error)) << error;
    // Everything the server logs goes into `log`.
    serving_ = std::thread([this] { server_->Serve(adapter, log.Sink()); });
  }
  ~ServerRig() {
    if (!server_) return;
    // Stop comes before the join, because Serve returns only once stopped.
    server_->Stop();
    serving_.join();
  }
  std::unique_ptr<SocketTransport> Connect() {
    std::unique_ptr<SocketTransport> transport;
    std::string error;
    EXPECT_EQ(SocketTransport::Connect(uri.Socket, milliseconds(GUARD_MS), milliseconds(GUARD_MS),
                                       transport, error),
              SocketTransport::crConnected)
        << error;
    return transport;
  }

  // Public, so tests can set faults and read counts while the server runs.
  VirtualAdapter adapter;
  LogLines log;
  DeviceUri uri;

 private:
  // Destroyed after the destructor body has joined the serving thread, so the socket directory
  // outlives the server.
  TempDir dir_;
  std::unique_ptr<ReportServer> server_;
  std::thread serving_;
};

// Sends one request starting with `head`, the rest zero, as the program
// does (input cleared first); returns byte `at` of the reply, or -1 when the
// exchange failed.
int Ask(Transport& transport, std::initializer_list<std::uint8_t> head, int at = REPLY_ACK) {
  Report request{};
  std::copy(head.begin(), head.end(), request.begin());
  Report reply{};
  // Clearing first drops any leftover reply, so it cannot be taken for this one.
  transport.ClearInput();
  if (!transport.Write(request) || !AwaitInput(transport, reply, milliseconds(GUARD_MS))) return -1;
  // `at` defaults to REPLY_ACK, which the tests expect to be 1 where a request is accepted and 0
  // where it is refused.
  return reply[static_cast<std::size_t>(at)];
}

// Byte 4 is the length asked for, as in the settings read sent through the controller.
const std::initializer_list<std::uint8_t> READ_SETTINGS = {REPORT_ID, CMD_READ_ADAPTER, 0, 0,
                                                           ADAPTER_SETTINGS_SIZE};
const std::initializer_list<std::uint8_t> IDENTIFY = {REPORT_ID, CMD_IDENTIFY, 0, 0, 4};

TEST(ReportServerTest, AClientArrivingWhileAnotherIsServedIsRefusedAtOnceWithAReason) {
  ServerRig rig;
  auto first = rig.Connect();
  ASSERT_TRUE(first);
  // The first client is being served.
  ASSERT_EQ(Ask(*first, READ_SETTINGS), 1);

  std::vector<std::string> diagnostics;
  // A second controller meets the busy server.
  HidController second({rig.uri}, Collecting(diagnostics));
  EXPECT_TRUE(ScanSettled(second).empty());
  // The second settled scan adds no second diagnostic.
  EXPECT_TRUE(ScanSettled(second).empty());
  ASSERT_EQ(diagnostics.size(), 1u);
  // The diagnostic quotes the server's busy line.
  EXPECT_NE(diagnostics[0].find("\"BUSY one client at a time\""), std::string::npos)
      << diagnostics[0];
  EXPECT_TRUE(rig.log.WaitFor("refused another client"));
  EXPECT_EQ(Ask(*first, READ_SETTINGS), 1) << "the client being served lost its adapter";

  first.reset();
  // The server's log counts the connections it refused while the first client was served.
  ASSERT_TRUE(rig.log.WaitFor("client disconnected (1 more connections refused meanwhile)"));
  auto events = ScanSettled(second);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, heArrival);
  // The server logged a single refusal in all.
  EXPECT_EQ(rig.log.CountOf("refused another client"), 1);
}

TEST(ReportServerTest, AClientSilentPastTheIdleLimitIsDroppedSoTheNextIsServed) {
  // An idle limit of 100 ms.
  ServerRig rig(milliseconds(100));
  auto silent = rig.Connect();
  ASSERT_TRUE(silent);
  ASSERT_TRUE(rig.log.WaitFor("client dropped: no report for 100 ms"));
  // The dropped client's exchange fails.
  EXPECT_EQ(Ask(*silent, IDENTIFY), -1);
  // The drop shows as the device going away.
  EXPECT_TRUE(silent->Removed());

  std::vector<std::string> diagnostics;
  HidController next({rig.uri}, Collecting(diagnostics));
  ASSERT_EQ(ScanSettled(next).size(), 1u);
  Transport* t = next.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Ask(*t, IDENTIFY), 1);
  next.Release(t);
  EXPECT_TRUE(diagnostics.empty());
}

// A new client finds the adapter as a re-plug leaves it: the boot loader left
// and its key forgotten, while the mode, the servo's block and its firmware,
// which survive without power, stay as the last client left them.
TEST(ReportServerTest, EachClientFindsTheAdapterFreshlyPoweredUp) {
  ServerRig rig;
  {
    auto client = rig.Connect();
    ASSERT_TRUE(client);
    // Sets the mode byte to 0x00.
    ASSERT_EQ(Ask(*client, {REPORT_ID, CMD_WRITE_ADAPTER, 0x00}), 1);
    // Writes 0x77 where CMD_READ_PARAMS with the same 0, 7, 1 reads it back below.
    ASSERT_EQ(Ask(*client, {REPORT_ID, CMD_WRITE_PARAMS, 0, 7, 1, 0x77}), 1);
    // Enters the boot loader and then agrees a key.
    ASSERT_EQ(Ask(*client, {REPORT_ID, CMD_BOOT_VERSION, 5}), 1);
    ASSERT_EQ(Ask(*client, {REPORT_ID, CMD_BOOT_KEY, BOOT_PAYLOAD_SIZE}), 1);
    EXPECT_EQ(Ask(*client, IDENTIFY, REPLY_DATA), 0) << "the boot loader runs";
  }
  // The disconnect has been handled before the next client connects.
  ASSERT_TRUE(rig.log.WaitFor("client disconnected"));

  auto client = rig.Connect();
  ASSERT_TRUE(client);
  EXPECT_EQ(Ask(*client, IDENTIFY, REPLY_DATA), 3) << "the servo's application runs again";
  EXPECT_EQ(Ask(*client, IDENTIFY, REPLY_DATA + 3), 0x0A) << "an unfinished update changes nothing";
  EXPECT_EQ(Ask(*client, READ_SETTINGS, REPLY_DATA), 0x00) << "the mode is kept";
  EXPECT_EQ(Ask(*client, {REPORT_ID, CMD_READ_PARAMS, 0, 7, 1}, REPLY_DATA), 0x77);
  // Boot data needs a key agreed since the boot loader was entered anew.
  ASSERT_EQ(Ask(*client, {REPORT_ID, CMD_BOOT_VERSION, 5}), 1);
  // Ack 0: boot data is refused because no key was agreed since the boot loader was entered again.
  EXPECT_EQ(Ask(*client, {REPORT_ID, CMD_BOOT_DATA, BOOT_PAYLOAD_SIZE}), 0);
}

// The adapter's clock, moved by the test while the server's thread reads it.
class SharedClock : public Clock {
 public:
  // Sleeping only moves the clock.
  void Sleep(std::chrono::milliseconds duration) { Advance(duration); }
  std::chrono::steady_clock::time_point Now() override {
    // Time is a count of milliseconds from the steady_clock epoch, atomic because the server's
    // thread reads it.
    return std::chrono::steady_clock::time_point(milliseconds(ms_.load()));
  }
  void Advance(milliseconds by) { ms_ += by.count(); }

 private:
  std::atomic<long long> ms_{0};
};

// A reply the adapter holds back leaves when its time has come on the
// adapter's clock, with the replies after it behind it; the server goes on
// serving meanwhile.
TEST(ReportServerTest, HoldsASlowReplyUntilItsTimeWithoutStoppingTheLoop) {
  SharedClock clock;
  ServerRig rig(DEFAULT_IDLE_LIMIT, clock);
  // Only identify replies are held, by an hour on the adapter's clock.
  rig.adapter.Slow = SimFault::ForCommand(CMD_IDENTIFY);
  rig.adapter.SlowBy = std::chrono::hours(1);
  auto client = rig.Connect();
  ASSERT_TRUE(client);
  Report identify{}, settings{};
  std::copy(IDENTIFY.begin(), IDENTIFY.end(), identify.begin());
  std::copy(READ_SETTINGS.begin(), READ_SETTINGS.end(), settings.begin());
  ASSERT_TRUE(client->Write(identify));
  ASSERT_TRUE(client->Write(settings));
  // Both requests were read although the first reply was still held.
  ASSERT_TRUE(Eventually([&] { return rig.adapter.ReportCount() == 2; }))
      << "the server took the second request while holding the first reply";
  Report reply{};
  EXPECT_EQ(AwaitInput(*client, reply, milliseconds(50)).Status, ioTimedOut)
      << "a reply left before its time";

  // A newcomer is still turned away at once.
  std::string error;
  // A raw connection, so the busy line can be read directly.
  const int other = ConnectSocket(rig.uri.Socket, milliseconds(GUARD_MS), error);
  ASSERT_GE(other, 0) << error;
  // Reads exactly as many bytes as BUSY_LINE holds, its whole text.
  std::string line(std::strlen(BUSY_LINE), '\0');
  EXPECT_TRUE(ReadExactly(other, reinterpret_cast<std::uint8_t*>(line.data()), line.size()));
  EXPECT_EQ(line, BUSY_LINE);
  close(other);

  // The server looks again at its next event: a third request.
  clock.Advance(std::chrono::hours(1));
  // This request wakes the server, which then finds that the hour has passed.
  ASSERT_TRUE(client->Write(settings));
  // Replies come in request order: the held identify first, then both settings reads; byte 3 of
  // each reply holds its command.
  for (std::uint8_t command : {CMD_IDENTIFY, CMD_READ_ADAPTER, CMD_READ_ADAPTER}) {
    ASSERT_TRUE(AwaitInput(*client, reply, milliseconds(GUARD_MS)));
    EXPECT_EQ(reply[3], command);
  }
}

TEST(ReportServerTest, RefusesToReplaceAFileOrALiveServer) {
  TempDir dir;
  SocketAddress address;
  address.Path = dir.File("taken");
  // A plain file at the path.
  std::ofstream(address.Path) << "keep me";
  std::string error;
  EXPECT_EQ(ReportServer::Listen(address, error), nullptr);
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  // The file is left in place.
  EXPECT_TRUE(std::filesystem::exists(address.Path));

  address.Path = dir.File("live.sock");
  auto first = ReportServer::Listen(address, error);
  ASSERT_TRUE(first) << error;
  // A second listen on the path of a live server is refused.
  EXPECT_EQ(ReportServer::Listen(address, error), nullptr);
  EXPECT_NE(error.find("already listening"), std::string::npos) << error;
  // The live server's socket file is left in place.
  EXPECT_TRUE(std::filesystem::exists(address.Path));
}

}  // namespace
}  // namespace servoprog::test
