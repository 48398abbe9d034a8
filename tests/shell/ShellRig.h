// A window over one virtual adapter whose scans and polls the test drives by
// hand, with message boxes recorded instead of shown.
#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "session/Runner.h"
#include "session/Session.h"
#include "shell/Form1.h"
#include "shell/Form2.h"
#include "shell/Startup.h"
#include "sim/SimSource.h"
#include "sim/VirtualAdapter.h"
#include "support/Process.h"

namespace servoprog::test {

struct ShellRig {
  // The history goes to a folder of the test's own, never the user's.
  TempDir historyDir;
  std::shared_ptr<VirtualAdapter> adapter;
  std::unique_ptr<HidController> controller;
  std::unique_ptr<shell::TForm1> form;
  std::unique_ptr<shell::TForm2> form2;
  QStringList boxes;

  explicit ShellRig(SimConfig config = {}, HidControllerOptions base = {},
                    std::vector<std::string> devices = {SIM_SOURCE_NAME}, bool demo = true) {
    adapter = std::make_shared<VirtualAdapter>(std::move(config));
    if (base.PluggedSources.empty()) base.PluggedSources[SIM_SOURCE_NAME] = SimSourceFactory(adapter);
    std::vector<DeviceUri> sources;
    std::string error;
    EXPECT_TRUE(shell::ParseShellDevices(devices, sources, error)) << error;
    controller = shell::MakeShellController(std::move(sources), 1000, false,
                                            [this] { return form.get(); }, std::move(base));
    shell::ShellOptions options;
    options.Controller = controller.get();
    options.ScanTimer = false;
    options.Demo = demo;
    options.HistoryFolder = historyDir.path() / "history";
    // The window's own settings likewise.
    options.SettingsFile = QString::fromStdString((historyDir.path() / "settings.ini").string());
    form = std::make_unique<shell::TForm1>(options);
    form2 = std::make_unique<shell::TForm2>(form.get());
    form->Form2 = form2.get();
    form->MessageBoxHook = [this](const QString& title, const QString& text) {
      boxes << title + ": " + text;
    };
  }
  ~ShellRig() {
    form2.reset();
    form.reset();
  }

  QStringList Log() const { return form->Memo1->toPlainText().split(QLatin1Char('\n')); }
  // Lets the window's driver run until nothing is in flight: what a scan, a
  // poll or a command set off has ended (the virtual adapter answers at once;
  // the protocol's pauses are real time).
  static bool Settle(shell::TForm1& window, int timeoutMs = 10000) {
    return QTest::qWaitFor(
        [&window] { return !window.CommandRunning() && window.Driver().Idle(); },
        timeoutMs);
  }
  bool Settle(int timeoutMs = 10000) { return Settle(*form, timeoutMs); }
  void Scan() {
    form->jv1->Scan();
    EXPECT_TRUE(Settle());
  }
  void Poll() {
    form->tmr1Timer();
    EXPECT_TRUE(Settle());
  }
  // The adapter arrives and one poll identifies its servo.
  void Ready() {
    Scan();
    Poll();
  }
  // Clicks and lets a command the click started end (a firmware update goes
  // on: the test follows it).
  static void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    auto* window = qobject_cast<shell::TForm1*>(button->window());
    if (window != nullptr && window->Update() == nullptr) {
      EXPECT_TRUE(Settle(*window));
    }
  }

  // Runs `answer` as soon as the event loop turns, e.g. inside a modal dialog.
  static void Soon(std::function<void()> answer) { QTimer::singleShot(0, std::move(answer)); }
  // Runs `act` once `shown` says the dialog is open (polled every few
  // milliseconds while the event loop turns, at most 10 s).
  static void WhenOpen(QObject* context, std::function<bool()> shown, std::function<void()> act) {
    auto* timer = new QTimer(context);
    // Owned by the connection: freed with the timer even if the dialog never opened.
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(timer, &QTimer::timeout, context, [timer, waited, shown, act] {
      const bool open = shown();
      if (!open && waited->elapsed() < 10000) return;
      timer->stop();
      timer->deleteLater();
      if (!open) {
        ADD_FAILURE() << "the dialog never opened";
        return;
      }
      act();
    });
    timer->start(2);
  }
  // Answers the file dialog of `dialog` with `path` once it shows, or
  // cancels it when `path` is empty; `during` runs while it is open.
  static void AnswerFileDialog(shell::FileDialog* dialog, const QString& path,
                               std::function<void()> during = {}) {
    WhenOpen(dialog, [dialog] { return dialog->Showing() != nullptr; }, [dialog, path, during] {
      QFileDialog* shown = dialog->Showing();
      if (during) during();
      if (path.isEmpty()) {
        shown->reject();
      } else {
        dialog->Choose(path);
      }
    });
  }
};

}  // namespace servoprog::test
