// Flashing a 64 KiB image (4096 data records of 16 bytes, with erase lines)
// through the update run against the virtual adapter, lines only (the boot
// entry, the package's decryption and the key exchange are set-up):
//   - with zero latency: the software cost per line, against a bare
//     in-process exchange measured in the same run as the reference;
//   - over a bus model of 1 ms per report (each line one request and one
//     reply, so a floor of 2 ms per line): the total against that floor.
#include <benchmark/benchmark.h>

#include "TimeReporter.h"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "FlashImage.h"
#include "RealTimeDrive.h"
#include "firmware/XAes.h"
#include "session/Session.h"
#include "session/UpdateRun.h"
#include "sim/SimTransport.h"
#include "sim/VirtualAdapter.h"

namespace {

using namespace servoprog;
using std::chrono::milliseconds;

constexpr std::size_t RECORDS = bench::IMAGE_RECORDS;
constexpr std::size_t ERASES = bench::IMAGE_ERASES;
constexpr double LINE_GOAL_NS = 10e3;
constexpr double BUS_REPORT_NS = 1e6;
constexpr double BUS_GOAL_RATIO = 1.02;

// The sealed 64 KiB package, written once per process.
const std::filesystem::path& PackagePath() {
  static const std::filesystem::path path = [] {
    const auto sealed = std::filesystem::temp_directory_path() /
                        ("servoprog-bench-" + std::to_string(::getpid()) + ".sfw");
    bench::SealImagePackage(sealed);
    return sealed;
  }();
  return path;
}

using bench::BusTransport;

class OneLender : public AdapterLender {
 public:
  explicit OneLender(Transport& device) : device_(device) {}
  Transport* CheckOutByID(std::uint16_t, std::uint16_t) override { return &device_; }
  void Release(Transport*) override {}

 private:
  Transport& device_;
};

// Runs one update over `device` and returns the time its lines took, in ns,
// with the count of lines in `lines`.
double TimeLines(Transport& device, std::size_t& lines) {
  NullView view;
  Session session(view, DefaultClock());
  OneLender lender(device);
  session.jv1 = &lender;
  {
    Task<void> arrival = session.jv1Arrival(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
    arrival.Start();
    bench::DriveLink(session, [&] { return arrival.Done(); });
    Task<void> poll = session.tmr1Timer();
    poll.Start();
    bench::DriveLink(session, [&] { return poll.Done(); });
  }
  UpdateRun run(session);
  run.Start();
  bench::DriveLink(session, [&] { return run.State() != UpdateRun::usEntering; });
  run.PackageChosen(PackagePath());
  // The lines only: from the first one the run sends to its end.
  bench::DriveLink(session, [&] { return run.State() != UpdateRun::usChecking; });
  if (run.State() != UpdateRun::usProgramming) return -1;
  const std::size_t first = run.LinesSent();
  const auto start = std::chrono::steady_clock::now();
  bench::DriveLink(session, [&] { return run.Ended(); });
  const auto stop = std::chrono::steady_clock::now();
  lines = run.LineCount() - first;
  if (!run.Outcome()) return -1;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count());
}

void BM_FlashLineZeroLatency(benchmark::State& state) {
  std::size_t lines = 0;
  for (auto _ : state) {
    VirtualAdapter adapter;
    SimTransport device(adapter);
    const double ns = TimeLines(device, lines);
    if (ns < 0) {
      state.SkipWithError("the update did not succeed");
      return;
    }
    state.SetIterationTime(ns / 1e9 / static_cast<double>(lines));
  }
}

void BM_FlashBusModel(benchmark::State& state) {
  std::size_t lines = 0;
  for (auto _ : state) {
    VirtualAdapter adapter;
    BusTransport device(adapter, std::chrono::nanoseconds(static_cast<long>(BUS_REPORT_NS)));
    const double ns = TimeLines(device, lines);
    if (ns < 0) {
      state.SkipWithError("the update did not succeed");
      return;
    }
    state.SetIterationTime(ns / 1e9);
  }
}

// The reference: one bare exchange with the virtual adapter, no session.
void BM_InProcessExchange(benchmark::State& state) {
  VirtualAdapter adapter;
  adapter.RecordLimit = 1024;
  SimTransport device(adapter);
  Report request{};
  request[0] = REPORT_ID;
  request[REQ_COMMAND] = CMD_IDENTIFY;
  request[REQ_LENGTH] = 4;
  Report reply{};
  for (auto _ : state) {
    device.ClearInput();
    benchmark::DoNotOptimize(device.Write(request));
    benchmark::DoNotOptimize(device.TakeInput(reply));
  }
}

BENCHMARK(BM_FlashLineZeroLatency)->UseManualTime()->Iterations(20);
BENCHMARK(BM_FlashBusModel)->UseManualTime()->Iterations(1);
BENCHMARK(BM_InProcessExchange);

using bench::TimeReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::filesystem::remove(PackagePath());
  auto get = [&](const std::string& prefix) {
    for (const auto& [name, value] : reporter.ns)
      if (name.rfind(prefix, 0) == 0) return value;
    return -1.0;
  };
  const double line = get("BM_FlashLineZeroLatency");
  const double bus = get("BM_FlashBusModel");
  const double exchange = get("BM_InProcessExchange");
  // Every line but the header and the end-of-file record sends one request.
  const double floor = static_cast<double>(RECORDS + ERASES) * 2 * BUS_REPORT_NS;
  std::printf("\nFlashing %zu data records and %zu erase lines:\n", RECORDS, ERASES);
  if (line > 0 && exchange > 0) {
    std::printf("  software cost per line:  %8.3f us = %.2fx a bare in-process exchange (%.3f us)\n",
                line / 1e3, line / exchange, exchange / 1e3);
    std::printf("  goal: below %.0f us per line: %s\n", LINE_GOAL_NS / 1e3,
                line < LINE_GOAL_NS ? "met" : "NOT met");
  }
  if (bus > 0) {
    std::printf("  over 1 ms per report: %.3f s = %.4fx the floor of 2 ms per line (%.3f s)\n",
                bus / 1e9, bus / floor, floor / 1e9);
    std::printf("  goal: at most %.2fx the floor: %s\n", BUS_GOAL_RATIO,
                bus <= BUS_GOAL_RATIO * floor ? "met" : "NOT met");
  }
  return 0;
}
