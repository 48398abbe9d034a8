// Wall time of a servo read against the virtual adapter with zero latency,
// split into the pauses the protocol requires and everything else: attaching
// the adapter, the poll that identifies the servo and the Read command, in
// process, driven in real time as the command line's loop drives them and
// adding up the protocol pauses waited through; then the
// whole `servoprog --device sim read` process for comparison.
// Prints "everything else: X% of the total" for both (goal: below 5%).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "session/Session.h"
#include "session/AdapterWatch.h"
#include "session/Runner.h"
#include "RealTimeDrive.h"
#include "device/HidController.h"
#include "sim/SimSource.h"
#include "sim/VirtualAdapter.h"

namespace {

using namespace servoprog;
using Ns = std::chrono::nanoseconds;

// Shows nothing but counts the error lines.
class ErrorCountingView : public NullView {
 public:
  int errors = 0;
  void LogMessage(const std::string& text) override { errors += text.rfind("Error", 0) == 0; }
};

struct Totals {
  Ns wall{0}, requested{0};
  int runs = 0;
} inProcess;

void BM_ReadInProcess(benchmark::State& state) {
  for (auto _ : state) {
    ErrorCountingView view;
    auto start = std::chrono::steady_clock::now();
    HidControllerOptions options;
    options.PluggedSources["sim"] = SimSourceFactory(std::make_shared<VirtualAdapter>(SimConfig{}));
    DeviceUri sim;
    std::string error;
    ParseDeviceUri("sim", sim, error, {"sim"});
    HidController controller({sim}, options);
    Session session(view);
    AdapterWatch watch(controller, session);
    Runner runner(session, &watch);
    bench::PauseTally pauses;
    const auto limit = start + std::chrono::seconds(5);
    bench::DriveRunner(runner, session, [&] {
      return (session.ServoPresent && !session.PollBusy && runner.Idle()) ||
             std::chrono::steady_clock::now() > limit;
    }, &pauses);
    if (!session.ServoPresent) state.SkipWithError("no servo");
    bool read = false;
    runner.Start(session.imgReadClick(), [&](const Result&) { read = true; });
    bench::DriveRunner(runner, session, [&] { return read; }, &pauses);
    Ns wall = std::chrono::steady_clock::now() - start;
    if (view.errors != 0) state.SkipWithError("read failed");
    state.SetIterationTime(std::chrono::duration<double>(wall).count());
    inProcess.wall += wall;
    inProcess.requested += pauses.required;
    ++inProcess.runs;
  }
}
BENCHMARK(BM_ReadInProcess)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

Totals process;

void BM_ReadProcess(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      execl(SERVOPROG_BIN, SERVOPROG_BIN, "--device", "sim", "read", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Ns wall = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("servoprog read failed");
    state.SetIterationTime(std::chrono::duration<double>(wall).count());
    process.wall += wall;
    ++process.runs;
  }
}
BENCHMARK(BM_ReadProcess)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

double Ms(Ns t, int runs) {
  return std::chrono::duration<double, std::milli>(t).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (inProcess.runs > 0) {
    int n = inProcess.runs;
    double wall = Ms(inProcess.wall, n), paused = Ms(inProcess.requested, n);
    std::printf(
        "in process: %.2f ms per read; protocol pauses waited through %.2f ms; "
        "everything else %.3f ms = %.2f%% of the total\n",
        wall, paused, wall - paused, 100.0 * (wall - paused) / wall);
  }
  if (process.runs > 0 && inProcess.runs > 0) {
    // The same pauses as in process: the command line runs the same steps.
    double wall = Ms(process.wall, process.runs);
    double slept = Ms(inProcess.requested, inProcess.runs);
    std::printf(
        "servoprog --device sim read: %.2f ms per run; everything else (start-up "
        "included) %.2f ms = %.2f%% of the total\n",
        wall, wall - slept, 100.0 * (wall - slept) / wall);
  }
  return 0;
}
