// Times a servo read in process, driven by the command line's own loop (the
// event wait), against the virtual adapter and, given its address, against a
// simulator over tcp:, and splits each into the pauses the protocol asks for
// and everything else. Run under Wine it shows what the Windows build adds;
// Wine's process start is outside the figures.
//   measure_read [tcp:127.0.0.1:PORT] [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "RealTimeDrive.h"
#include "cli/Driver.h"
#include "device/HidController.h"
#include "session/AdapterWatch.h"
#include "session/Runner.h"
#include "session/Session.h"
#include "sim/SimSource.h"
#include "sim/VirtualAdapter.h"

namespace {

using namespace servoprog;
using Ns = std::chrono::nanoseconds;

class ErrorCountingView : public NullView {
 public:
  int errors = 0;
  void LogMessage(const std::string& text) override { errors += text.rfind("Error", 0) == 0; }
};

struct Totals {
  Ns wall{0}, paused{0};
  int runs = 0, failed = 0;
};

// One read from a fresh session: attach, identify the servo, Read.
void ReadOnce(const std::string& device, Totals& totals) {
  ErrorCountingView view;
  const auto start = std::chrono::steady_clock::now();
  HidControllerOptions options;
  if (device == "sim")
    options.PluggedSources["sim"] = SimSourceFactory(std::make_shared<VirtualAdapter>(SimConfig{}));
  DeviceUri uri;
  std::string error;
  if (!ParseDeviceUri(device, uri, error, {"sim"})) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(2);
  }
  HidController controller({uri}, options);
  Session session(view);
  AdapterWatch watch(controller, session);
  Runner runner(session, &watch);
  cli::Driver driver(session, runner);
  bench::PauseTally pauses;
  cli::Driver::Hooks hooks;
  hooks.eachTurn = [&] { bench::Tally(session, &pauses); };
  const bool present = driver.DriveUntil(
      [&] { return session.ServoPresent && !session.PollBusy && runner.Idle(); },
      start + std::chrono::seconds(5), hooks);
  bool read = false;
  if (present) {
    runner.Start(session.imgReadClick(), [&](const Result&) { read = true; });
    driver.DriveUntil([&] { return read; }, std::nullopt, hooks);
  }
  const Ns wall = std::chrono::steady_clock::now() - start;
  if (!present || view.errors != 0) {
    ++totals.failed;
    return;
  }
  totals.wall += wall;
  totals.paused += pauses.required;
  ++totals.runs;
}

void Print(const char* what, const Totals& t) {
  if (t.runs == 0) {
    std::printf("%s: no read succeeded (%d failed)\n", what, t.failed);
    return;
  }
  const double wall = std::chrono::duration<double, std::milli>(t.wall).count() / t.runs;
  const double paused = std::chrono::duration<double, std::milli>(t.paused).count() / t.runs;
  std::printf(
      "%s: %d reads, %.2f ms per read; protocol pauses %.2f ms; everything else %.3f ms = "
      "%.2f%% of the total%s\n",
      what, t.runs, wall, paused, wall - paused, 100.0 * (wall - paused) / wall,
      t.failed != 0 ? " (some reads failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string socket = argc > 1 ? argv[1] : "";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
  Totals sim, tcp;
  ReadOnce("sim", sim);  // warm-up, not counted
  sim = {};
  for (int i = 0; i < runs; ++i) ReadOnce("sim", sim);
  Print("virtual adapter, in process", sim);
  if (!socket.empty()) {
    for (int i = 0; i < runs; ++i) ReadOnce(socket, tcp);
    Print(("simulator over " + socket).c_str(), tcp);
  }
  return sim.failed + tcp.failed == 0 ? 0 : 1;
}
