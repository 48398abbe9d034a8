// A batch of servos written through the runner against the virtual adapter
// with zero latency, servos swapped as soon as the program has seen the bench
// empty. Each servo's time (preparation, write, read-back, comparison) on a
// clock that really passes, against the same servo's protocol pauses, taken
// from the same batch driven on a clock that only moves from deadline to
// deadline (where a servo's time is its pauses and nothing else).
// Prints the ratio (goal: at most 1.05).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "TimeReporter.h"
#include "device/Commands.h"
#include "device/HidController.h"
#include "session/AdapterWatch.h"
#include "session/Runner.h"
#include "session/Session.h"
#include "session/WriteBatch.h"
#include "sim/SimSource.h"
#include "sim/VirtualAdapter.h"

namespace {

using namespace servoprog;
using Ns = std::chrono::nanoseconds;
using std::chrono::steady_clock;

constexpr int SERVOS = 5;
constexpr double GOAL_RATIO = 1.05;

// A clock that moves only when its driver moves it, and adds up the
// protocol pauses it was moved through.
class DeadlineClock : public Clock {
 public:
  steady_clock::time_point now{};
  Ns paused{0};
  steady_clock::time_point Now() override { return now; }
};

// Shows nothing but counts the error lines.
class ErrorCountingView : public NullView {
 public:
  int errors = 0;
  void LogMessage(const std::string& text) override { errors += text.rfind("Error", 0) == 0; }
};

Task<Result> AngleAndReverse(Session& s) {
  s.Pages.rztrAngle.SetPosition(120);
  s.Pages.ckInv.SetChecked(true);
  co_return Result::Done();
}

struct BatchRun {
  std::vector<Ns> took;  // each servo's time
  Ns paused{0};          // the pauses the deadline clock was moved through
  bool ok = false;
};

// Runs a batch of SERVOS servos on `clock`. With `deadlines` set the driver
// moves that clock from deadline to deadline; otherwise it sleeps for real
// until the runner's next wake.
BatchRun RunBatch(Clock& clock, DeadlineClock* deadlines) {
  ErrorCountingView view;
  std::deque<SimServo> queue;
  for (int i = 0; i < SERVOS; ++i) {
    SimServo servo = MakeServo(3);
    servo.Block = servo.FactoryBlock =
        MakeFactoryBlock(3, "SERVO*0" + std::to_string(i + 1), 3, 9, 2021);
    queue.push_back(servo);
  }
  SimConfig config;
  config.Servo = queue.front();
  queue.pop_front();
  auto adapter = std::make_shared<VirtualAdapter>(config, clock);
  HidControllerOptions options;
  options.PluggedSources["sim"] = SimSourceFactory(adapter);
  DeviceUri sim;
  std::string error;
  ParseDeviceUri("sim", sim, error, {"sim"});
  HidController controller({sim}, options);
  Session session(view, clock);
  AdapterWatch watch(controller, session);
  BatchRun out;
  {
    Runner runner(session, &watch, RunnerOptions{true, std::chrono::hours(1)});
    BatchSettings settings;
    settings.Count = SERVOS;
    settings.Prepare = AngleAndReverse;
    bool swapped = false;
    settings.Done = [&](const BatchServo& servo) {
      out.took.push_back(servo.Took);
      adapter->UnplugServo();
      swapped = true;
    };
    WriteBatch batch(session, runner, settings);
    // The user plugs in the next servo once the program has seen the bench empty.
    auto script = [&] {
      if (swapped && !session.ServoPresent && !queue.empty()) {
        adapter->PlugServo(queue.front());
        queue.pop_front();
        swapped = false;
      }
    };
    bool started = false;
    const auto give_up = clock.Now() + std::chrono::seconds(60);
    while (!batch.Ended() && clock.Now() < give_up) {
      script();
      runner.Pump();
      if (!started && session.ServoPresent && !session.PollBusy) {
        started = true;
        batch.Start();
        continue;
      }
      if (batch.Ended()) break;
      if (deadlines != nullptr) {
        // The conversation's own deadline first, as a driver woken by it.
        const TWaitKind kind = session.Waiting();
        auto next = runner.NextWake();
        if (kind == wkPause || kind == wkReply) next = std::min(next, session.WaitDeadline());
        if (next > deadlines->now) {
          if (kind == wkPause) deadlines->paused += next - deadlines->now;
          deadlines->now = next;
        }
      } else {
        std::this_thread::sleep_until(runner.NextWake());
      }
    }
    out.ok = batch.Ended() && batch.OkCount() == SERVOS && view.errors == 0;
  }
  if (deadlines != nullptr) out.paused = deadlines->paused;
  return out;
}

struct Totals {
  Ns real{0}, reference{0}, paused{0};
  int servos = 0;
} totals;

void BM_BatchServo(benchmark::State& state) {
  for (auto _ : state) {
    DeadlineClock deadlines;
    const BatchRun reference = RunBatch(deadlines, &deadlines);
    const BatchRun real = RunBatch(DefaultClock(), nullptr);
    if (!reference.ok || !real.ok || real.took.size() != reference.took.size()) {
      state.SkipWithError("the batch did not write every servo");
      return;
    }
    Ns wall{0};
    for (std::size_t i = 0; i < real.took.size(); ++i) {
      wall += real.took[i];
      totals.real += real.took[i];
      totals.reference += reference.took[i];
    }
    totals.paused += reference.paused;
    totals.servos += static_cast<int>(real.took.size());
    state.SetIterationTime(std::chrono::duration<double>(wall).count() /
                           static_cast<double>(real.took.size()));
  }
}
BENCHMARK(BM_BatchServo)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double Ms(Ns t, int n) { return std::chrono::duration<double, std::milli>(t).count() / n; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (totals.servos == 0) return 1;
  const double real = Ms(totals.real, totals.servos);
  const double pauses = Ms(totals.reference, totals.servos);
  const double ratio = real / pauses;
  std::printf(
      "\nbatch: %d servos; per servo %.2f ms on the real clock against %.2f ms of protocol "
      "pauses (%.1f ms of pauses per servo over the whole batch, waits included)\n",
      totals.servos, real, pauses, Ms(totals.paused, totals.servos));
  std::printf("  ratio %.4f; goal: at most %.2f: %s\n", ratio, GOAL_RATIO,
              ratio <= GOAL_RATIO ? "met" : "NOT met");
  return 0;
}
