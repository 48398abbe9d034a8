// The window's event loop while it talks to the device, offscreen, against
// the virtual adapter answering at once, 900 ms late, silent (after it was
// plugged in healthy) and vanishing in the middle of a Write: plug-in, 20
// polls, Read, Write, Default and a flash (a 64 KiB image over a bus model of
// 1 ms per report when healthy; a few lines otherwise), then a close request
// while a Write is under way.
//
// The figures: the longest time the event loop was held (the gap between two
// ticks of a zero-time heartbeat) for each phase, as a ratio to one frame at
// 60 Hz (16 ms), and the time from the close request to the window hidden, as
// a ratio to 100 ms. Start-up (the first frame, then the file dialog built
// before the first scan) is shown on its own and is not part of the goal:
// nothing is attached yet, and no device work waits on the loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QTimer>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FlashImage.h"
#include "firmware/PackageText.h"
#include "firmware/XAes.h"
#include "session/Runner.h"
#include "session/Session.h"
#include "session/UpdateRun.h"
#include "shell/Form1.h"
#include "shell/Form2.h"
#include "shell/Startup.h"
#include "sim/SimSource.h"
#include "sim/SimTransport.h"
#include "sim/VirtualAdapter.h"

namespace {

using namespace servoprog;
using std::chrono::milliseconds;

constexpr double FRAME_MS = 16.0;
constexpr double CLOSE_GOAL_MS = 100.0;
constexpr int POLLS = 20;

class BusSource : public DeviceSource {
 public:
  BusSource(std::shared_ptr<VirtualAdapter> adapter, std::chrono::nanoseconds perReport)
      : adapter_(std::move(adapter)), perReport_(perReport) {}
  bool Present() override { return !adapter_->Removed(); }
  std::unique_ptr<Transport> Open() override {
    return std::make_unique<bench::BusTransport>(adapter_, perReport_);
  }

 private:
  std::shared_ptr<VirtualAdapter> adapter_;
  std::chrono::nanoseconds perReport_;
};

enum TAdapter { adHealthy, adLate, adSilent, adVanishing };

const char* AdapterName(TAdapter kind) {
  switch (kind) {
    case adHealthy:
      return "healthy";
    case adLate:
      return "900 ms late";
    case adSilent:
      return "silent";
    case adVanishing:
      return "vanishing";
  }
  return "";
}

// Measures the longest gap between two turns of the event loop, per phase:
// in wall time, and in this thread's CPU time over the same gap (a gap long
// in wall time but short in CPU time is the machine's scheduler, not the
// window: the machine is shared).
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

class Heartbeat {
 public:
  struct Hold {
    double wall = 0;
    double cpu = 0;
  };
  Heartbeat() {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const double cpu = ThreadCpuMs();
      if (last_ >= 0) {
        Hold& longest = holds_[phase_];
        longest.wall = std::max(longest.wall, static_cast<double>(now - last_) / 1e6);
        longest.cpu = std::max(longest.cpu, cpu - lastCpu_);
      }
      last_ = now;
      lastCpu_ = cpu;
    });
    clock_.start();
    timer_.start();
  }
  void Phase(const std::string& name) {
    phase_ = name;
    order_.push_back(name);
    last_ = -1;
  }
  const std::vector<std::string>& Order() const { return order_; }
  Hold Longest(const std::string& phase) { return holds_[phase]; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  double lastCpu_ = 0;
  std::string phase_;
  std::vector<std::string> order_;
  std::map<std::string, Hold> holds_;
};

// Lets the event loop run until `done` or `limitMs` (checked every millisecond).
bool WaitUntil(const std::function<bool()>& done, int limitMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QElapsedTimer waited;
  waited.start();
  bool reached = false;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) {
      reached = true;
      loop.quit();
    } else if (waited.elapsed() > limitMs) {
      loop.quit();
    }
  });
  check.start(1);
  loop.exec();
  return reached;
}

const std::string STARTUP_PHASE = "start-up, first frame";

struct Outcome {
  std::vector<std::pair<std::string, Heartbeat::Hold>> holds;
  double closeMs = -1;
  bool ended = false;
};

Outcome Run(TAdapter kind, const std::filesystem::path& bigPackage,
            const std::filesystem::path& smallPackage) {
  auto adapter = std::make_shared<VirtualAdapter>();
  HidControllerOptions base;
  const auto perReport = kind == adHealthy ? std::chrono::nanoseconds(milliseconds(1))
                                           : std::chrono::nanoseconds(0);
  base.PluggedSources[SIM_SOURCE_NAME] = [adapter, perReport] {
    return std::make_shared<BusSource>(adapter, perReport);
  };
  std::vector<DeviceUri> sources;
  std::string error;
  shell::ParseShellDevices({SIM_SOURCE_NAME}, sources, error);
  shell::TForm1* formPointer = nullptr;
  auto controller = shell::MakeShellController(std::move(sources), 1000, false,
                                               [&formPointer] { return formPointer; }, std::move(base));
  shell::ShellOptions options;
  options.Controller = controller.get();
  options.HistoryFolder = std::filesystem::temp_directory_path() /
                          ("servoprog-bench-history-" + std::to_string(QCoreApplication::applicationPid()));
  auto form = std::make_unique<shell::TForm1>(options);
  formPointer = form.get();
  auto form2 = std::make_unique<shell::TForm2>(form.get());
  form->Form2 = form2.get();
  form->MessageBoxHook = [](const QString&, const QString&) {};
  form->CloseDuringUpdateHook = [] { return true; };
  bool ended = false;
  QObject::connect(form.get(), &shell::TForm1::Ended, [&ended](int) { ended = true; });
  Session& session = form->session();
  auto lastLine = [&form] { return form->Memo1->toPlainText().section(QLatin1Char('\n'), -1); };
  auto idle = [&form] { return !form->CommandRunning() && form->Driver().Idle(); };
  auto fault = [&adapter, kind](bool on) {
    adapter->Slow = on && kind == adLate ? SimFault::Every() : SimFault{};
    adapter->SlowBy = milliseconds(900);
    adapter->Silent = on && kind == adSilent ? SimFault::Every() : SimFault{};
  };

  Heartbeat beat;
  Outcome outcome;
  // Plug-in, under the fault (a silent adapter never attaches: it is then
  // plugged in healthy and falls silent afterwards).
  fault(true);
  beat.Phase(STARTUP_PHASE);
  form->show();
  WaitUntil([&] { return form->findChild<QFileDialog*>(QStringLiteral("sharedFileDialog")) != nullptr; },
            5000);
  beat.Phase("plug-in");
  WaitUntil([&] { return session.AdapterReady && idle(); }, kind == adSilent ? 3000 : 10000);
  if (!session.AdapterReady) {
    fault(false);
    adapter->Remove();
    WaitUntil([&] { return session.AdapterDevice == nullptr; }, 3000);
    adapter->Reconnect();
    WaitUntil([&] { return session.AdapterReady && idle(); }, 5000);
  }
  WaitUntil([&] { return session.ServoPresent && idle(); }, 5000);
  fault(true);

  beat.Phase("20 polls");
  for (int i = 0; i < POLLS; ++i) {
    // Each poll comes from the driver's own schedule, 300 ms apart.
    const int before = adapter->ReportCount();
    WaitUntil([&] { return adapter->ReportCount() > before && idle(); }, 5000);
  }

  auto command = [&](const char* phase, shell::CornerButton* button) {
    beat.Phase(phase);
    WaitUntil(idle, 5000);
    button->click();
    WaitUntil([&] { return !form->CommandRunning(); }, 30000);
  };
  command("Read", form->vgcrnrbtnCornerButton1);
  if (kind == adVanishing) {
    // Gone after a few reports of the Write.
    adapter->RemoveAt = adapter->ReportCount() + 3;
  }
  command("Write", form->vgcrnrbtnCornerButton2);
  if (kind == adVanishing) {
    WaitUntil([&] { return session.AdapterDevice == nullptr; }, 3000);
    adapter->Reconnect();
    WaitUntil([&] { return session.ServoPresent && idle(); }, 5000);
  }
  command("Default", form->vgcrnrbtnCornerButton9);

  beat.Phase("flash: file dialog");
  WaitUntil(idle, 5000);
  const auto package = kind == adHealthy ? bigPackage : smallPackage;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (form->dlgOpen1->Showing() != nullptr) {
      answer.stop();
      form->dlgOpen1->Choose(QString::fromStdString(package.string()));
      beat.Phase("flash: lines");
    }
  });
  answer.start(1);
  form->imgUPFClick();
  WaitUntil([&] { return form->Update() == nullptr; }, 120000);
  answer.stop();
  const bool flashed = lastLine() == QStringLiteral("Success Update!");
  if (kind == adHealthy && !flashed) std::fprintf(stderr, "bench_update_window: the healthy flash failed\n");

  // The close request while a Write runs (on a vanishing adapter: one that
  // is gone by then).
  fault(true);
  WaitUntil([&] { return session.ServoPresent && idle(); }, 5000);
  beat.Phase("close during Write");
  form->vgcrnrbtnCornerButton2->click();
  QElapsedTimer closing;
  closing.start();
  QMetaObject::invokeMethod(form.get(), "close", Qt::QueuedConnection);
  WaitUntil([&] { return !form->isVisible(); }, 5000);
  outcome.closeMs = static_cast<double>(closing.nsecsElapsed()) / 1e6;
  WaitUntil([&] { return ended; }, 30000);
  outcome.ended = ended;
  for (const auto& phase : beat.Order()) outcome.holds.emplace_back(phase, beat.Longest(phase));
  form2.reset();
  form.reset();
  std::filesystem::remove_all(options.HistoryFolder);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const auto folder = std::filesystem::temp_directory_path() /
                      ("servoprog-bench-window-" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::create_directories(folder);
  const auto big = folder / "bench-window.sfw";
  bench::SealImagePackage(big);
  // A few lines, for the adapters that take long over each.
  const auto small = folder / "bench-window-small.sfw";
  {
    std::string text = "@3010SV 3010\n$0000\n";
    for (int r = 0; r < 3; ++r)
      text += test::HexRecord(static_cast<std::uint16_t>(16 * r), 0x00,
                              test::Counting(16, static_cast<std::uint8_t>(r))) +
              "\n";
    text += ":00000001FF\n";
    const auto plain = folder / "small.txt";
    std::FILE* f = std::fopen(plain.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    const auto key = PackageKey();
    TXAes().AESEncFile(plain.string(), small.string(), key.data());
  }

  bool allEnded = true;
  double worstHold = 0;
  double worstCpu = 0;
  double worstClose = 0;
  double worstStartup = 0;
  for (TAdapter kind : {adHealthy, adLate, adSilent, adVanishing}) {
    Outcome outcome = Run(kind, big, small);
    std::printf("%s adapter:\n", AdapterName(kind));
    for (const auto& [phase, hold] : outcome.holds) {
      std::printf("  %-22s longest hold %7.2f ms (ratio to 16 ms %.3f), its CPU time at most %6.2f ms (ratio %.3f)\n",
                  phase.c_str(), hold.wall, hold.wall / FRAME_MS, hold.cpu, hold.cpu / FRAME_MS);
      if (phase == STARTUP_PHASE) {
        worstStartup = std::max(worstStartup, hold.wall);
        continue;
      }
      worstHold = std::max(worstHold, hold.wall);
      worstCpu = std::max(worstCpu, hold.cpu);
    }
    std::printf("  close request to window hidden: %.2f ms, ratio to 100 ms %.3f; program ended: %s\n",
                outcome.closeMs, outcome.closeMs / CLOSE_GOAL_MS, outcome.ended ? "yes" : "no");
    worstClose = std::max(worstClose, outcome.closeMs);
    allEnded = allEnded && outcome.ended;
    std::fflush(stdout);
  }
  std::filesystem::remove_all(folder);
  std::printf("longest hold over all: %.2f ms, ratio to one frame %.3f (goal: below 1); longest CPU "
              "time within one hold: %.2f ms, ratio %.3f\n",
              worstHold, worstHold / FRAME_MS, worstCpu, worstCpu / FRAME_MS);
  std::printf("start-up (not part of the goal): longest hold %.2f ms, ratio to one frame %.3f\n",
              worstStartup, worstStartup / FRAME_MS);
  std::printf("slowest close: %.2f ms, ratio to 100 ms %.3f (goal: below 1)\n", worstClose,
              worstClose / CLOSE_GOAL_MS);
  return allEnded ? 0 : 1;
}
