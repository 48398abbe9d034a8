// The window while it flashes: a 64 KiB image (4096 data records and 64
// erase lines) sent through the update run from the window, offscreen, over
// a bus model of 1 ms per report. The figure is the longest time the event
// loop was held (between two turns of a zero-time heartbeat), against one
// frame at 60 Hz (16 ms) and against one line's floor on the bus (2 ms).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "FlashImage.h"
#include "firmware/XAes.h"
#include "session/UpdateRun.h"
#include "shell/Form1.h"
#include "shell/Form2.h"
#include "shell/Startup.h"
#include "sim/SimSource.h"
#include "sim/SimTransport.h"
#include "sim/VirtualAdapter.h"

namespace {

using namespace servoprog;

constexpr std::size_t RECORDS = bench::IMAGE_RECORDS;
constexpr std::size_t ERASES = bench::IMAGE_ERASES;
constexpr double FRAME_MS = 16.0;
constexpr double LINE_FLOOR_MS = 2.0;

class BusSource : public DeviceSource {
 public:
  explicit BusSource(std::shared_ptr<VirtualAdapter> adapter) : adapter_(std::move(adapter)) {}
  bool Present() override { return true; }
  std::unique_ptr<Transport> Open() override {
    return std::make_unique<bench::BusTransport>(adapter_, std::chrono::milliseconds(1));
  }

 private:
  std::shared_ptr<VirtualAdapter> adapter_;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const auto folder = std::filesystem::temp_directory_path() /
                      ("servoprog-bench-window-" + std::to_string(QCoreApplication::applicationPid()));
  std::filesystem::create_directories(folder);
  const auto package = folder / "bench-window.sfw";
  bench::SealImagePackage(package);

  auto adapter = std::make_shared<VirtualAdapter>();
  HidControllerOptions base;
  base.PluggedSources[SIM_SOURCE_NAME] = [adapter] { return std::make_shared<BusSource>(adapter); };
  std::vector<DeviceUri> sources;
  std::string error;
  shell::ParseShellDevices({SIM_SOURCE_NAME}, sources, error);
  shell::TForm1* formPointer = nullptr;
  auto controller = shell::MakeShellController(std::move(sources), 1000, false,
                                               [&formPointer] { return formPointer; }, std::move(base));
  shell::ShellOptions options;
  options.Controller = controller.get();
  options.ScanTimer = false;
  shell::TForm1 form(options);
  formPointer = &form;
  shell::TForm2 form2(&form);
  form.Form2 = &form2;
  form.show();
  form.jv1->Scan();
  form.tmr1Timer();

  // The heartbeat: a zero-time timer runs once per turn of the event loop, so
  // the gap between two of its ticks is how long the loop was held.
  QElapsedTimer clock;
  double longest = 0;
  qint64 last = -1;
  std::size_t turns = 0;
  QTimer heartbeat;
  heartbeat.setInterval(0);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last >= 0 && form.Update() != nullptr)
      longest = std::max(longest, static_cast<double>(now - last) / 1e6);
    last = now;
    ++turns;
    if (form.Update() == nullptr) QApplication::exit(0);
  });

  QTimer::singleShot(0, [&] {
    // The file dialog is answered as soon as it shows.
    QTimer::singleShot(0, [&] {
      if (QFileDialog* dialog = form.dlgOpen1->Showing()) {
        dialog->selectFile(QString::fromStdString(package.string()));
        QMetaObject::invokeMethod(dialog, "accept");
      }
    });
    form.imgUPFClick();
    clock.start();
    heartbeat.start();
  });
  QElapsedTimer total;
  total.start();
  QApplication::exec();
  const double seconds = static_cast<double>(total.elapsed()) / 1000;
  const bool ok = form.Memo1->toPlainText().endsWith(QStringLiteral("Success Update!"));
  std::filesystem::remove_all(folder);
  if (!ok) {
    std::fprintf(stderr, "bench_update_window: the update did not succeed\n");
    return 1;
  }
  std::printf("flashed %zu lines in %.2f s from the window (bus model: 1 ms per report)\n",
              RECORDS + ERASES + 2, seconds);
  std::printf("longest hold of the event loop: %.2f ms over %zu turns\n", longest, turns);
  std::printf("ratio to one frame at 60 Hz (16 ms): %.3f (goal: below 1)\n", longest / FRAME_MS);
  std::printf("ratio to one line's floor on the bus (2 ms): %.2f\n", longest / LINE_FLOOR_MS);
  return 0;
}
