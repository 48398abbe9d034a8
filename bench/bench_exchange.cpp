// Software cost of one exchange (one output report written, its reply read)
// against the virtual adapter answering at once, so only our own code and the
// operating system are measured:
//   - in process, through the transport alone and through the session's
//     ReadBlock (one chunk, with a clock that does not pause);
//   - over a Unix socket to the same server loop `servoprog simulate` runs,
//     in a thread of this process;
//   - as a reference measured in the same run, a bare 64-byte round trip over
//     a socket pair to an echo thread: the operating system's own floor.
// Printed beside the 1 ms of a full-speed USB frame, the physical floor of a
// real adapter's exchange.
#include <benchmark/benchmark.h>
#include <poll.h>

#include "TimeReporter.h"
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "session/Session.h"
#include "device/Commands.h"
#include "sim/ReportServer.h"
#include "device/SocketTransport.h"
#include "sim/SimTransport.h"
#include "sim/VirtualAdapter.h"

namespace {

using namespace servoprog;
using std::chrono::milliseconds;

constexpr double USB_FRAME_NS = 1e6;

// No pauses, constant time: the adapter's record stamps cost nothing extra.
class StillClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now{};
  std::chrono::steady_clock::time_point Now() override { return now; }
};

// Waits for the socket's reply as a driver does: on its descriptor.
bool AwaitReply(Transport& transport, Report& reply) {
  for (;;) {
    const IoResult got = transport.TakeInput(reply);
    if (got.Status != ioTimedOut) return static_cast<bool>(got);
    pollfd p{transport.InputDescriptor(), POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
  }
}

Report IdentifyRequest() {
  Report r{};
  r[0] = REPORT_ID;
  r[1] = CMD_IDENTIFY;
  r[4] = 4;
  return r;
}

// The adapter keeps a record of every report; emptied now and then (keeping
// its capacity) so a long run does not grow without bound.
void Trim(VirtualAdapter& adapter, std::int64_t i) {
  if ((i & 1023) == 0) adapter.Records.clear();
}

void BM_InProcessExchange(benchmark::State& state) {
  StillClock clock;
  VirtualAdapter adapter(clock);
  SimTransport transport(adapter);
  const Report request = IdentifyRequest();
  Report reply{};
  std::int64_t i = 0;
  for (auto _ : state) {
    transport.ClearInput();
    if (!transport.Write(request) || !transport.TakeInput(reply))
      state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(reply);
    Trim(adapter, ++i);
  }
}

void BM_InProcessReadBlockChunk(benchmark::State& state) {
  StillClock clock;
  VirtualAdapter adapter(clock);
  SimTransport transport(adapter);
  NullView view;
  Session session(view, clock);
  session.AdapterDevice = &transport;
  session.AdapterReady = true;
  std::uint8_t settings[ADAPTER_SETTINGS_SIZE];
  std::int64_t i = 0;
  for (auto _ : state) {
    Task<bool> read = session.ReadBlock(CMD_READ_ADAPTER, 0, settings, ADAPTER_SETTINGS_SIZE);
    read.Start();
    // The pause before the chunk is a deadline on a clock that stands still
    // at its start: passing it costs nothing, as the old sleep cost nothing.
    while (!read.Done()) {
      clock.now += BLOCK_PAUSE;
      session.Wake();
    }
    if (!read.Take()) state.SkipWithError("ReadBlock failed");
    benchmark::DoNotOptimize(settings);
    Trim(adapter, ++i);
  }
}

void BM_UnixSocketExchange(benchmark::State& state) {
  char pattern[] = "/tmp/servoprog-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  SocketAddress address;
  address.Path = dir + "/bench.sock";
  std::string error;
  auto server = ReportServer::Listen(address, error);
  if (!server) {
    state.SkipWithError(error.c_str());
    return;
  }
  StillClock clock;
  VirtualAdapter adapter(clock);
  std::thread serving([&] { server->Serve(adapter); });
  {
    std::unique_ptr<SocketTransport> transport;
    if (SocketTransport::Connect(address, milliseconds(1000), milliseconds(1000), transport,
                                 error) != SocketTransport::crConnected) {
      state.SkipWithError(error.c_str());
    } else {
      const Report request = IdentifyRequest();
      Report reply{};
      for (auto _ : state) {
        transport->ClearInput();
        if (!transport->Write(request) || !AwaitReply(*transport, reply))
          state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(reply);
      }
    }
  }
  server->Stop();
  serving.join();
  server.reset();
  std::filesystem::remove_all(dir);
  // The server thread trimmed nothing; the record is dropped with the adapter.
}

void BM_SocketPairEcho(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread echo([fd = fds[1]] {
    Report r;
    while (recv(fd, r.data(), r.size(), MSG_WAITALL) == static_cast<ssize_t>(r.size()))
      send(fd, r.data(), r.size(), 0);
  });
  Report r = IdentifyRequest();
  for (auto _ : state) {
    send(fds[0], r.data(), r.size(), 0);
    if (recv(fds[0], r.data(), r.size(), MSG_WAITALL) != static_cast<ssize_t>(r.size()))
      state.SkipWithError("echo failed");
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
}

BENCHMARK(BM_InProcessExchange);
BENCHMARK(BM_InProcessReadBlockChunk);
BENCHMARK(BM_UnixSocketExchange);
BENCHMARK(BM_SocketPairEcho);

using bench::TimeReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);
  auto get = [&](const char* name) {
    auto it = reporter.ns.find(name);
    return it == reporter.ns.end() ? -1.0 : it->second;
  };
  const double inProcess = get("BM_InProcessExchange");
  const double readBlock = get("BM_InProcessReadBlockChunk");
  const double socket = get("BM_UnixSocketExchange");
  const double echo = get("BM_SocketPairEcho");
  std::printf("\nOne exchange (request + reply) against a 1 ms full-speed USB frame:\n");
  auto line = [](const char* what, double ns) {
    if (ns < 0) return;
    std::printf("  %-34s %9.3f us = %7.3f%% of a 1 ms USB frame\n", what, ns / 1e3,
                100.0 * ns / USB_FRAME_NS);
  };
  line("in-process exchange:", inProcess);
  line("in-process ReadBlock, one chunk:", readBlock);
  line("unix socket exchange:", socket);
  line("bare socket-pair round trip (ref):", echo);
  if (socket > 0 && echo > 0)
    std::printf("  unix socket exchange / bare socket-pair round trip = %.2fx\n", socket / echo);
  if (inProcess > 0)
    std::printf("  goal: in-process below 1%% of the frame: %s\n",
                inProcess < 0.01 * USB_FRAME_NS ? "met" : "NOT met");
  return 0;
}
