// A window over one virtual adapter whose scans and polls the test drives by
// hand, with message boxes recorded instead of shown.
#pragma once

#include <QAbstractButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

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
  void Scan() { form->jv1->Scan(); }
  void Poll() { form->tmr1Timer(); }
  // The adapter arrives and one poll identifies its servo.
  void Ready() {
    Scan();
    Poll();
  }
  static void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // Runs `answer` as soon as the event loop turns, e.g. inside a modal dialog.
  static void Soon(std::function<void()> answer) { QTimer::singleShot(0, std::move(answer)); }
  // Answers the file dialog that `dialog` is about to show with `path`, or
  // cancels it when `path` is empty; `during` runs while it is open.
  static void AnswerFileDialog(shell::FileDialog* dialog, const QString& path,
                               std::function<void()> during = {}) {
    Soon([dialog, path, during] {
      QFileDialog* shown = dialog->Showing();
      ASSERT_NE(shown, nullptr);
      if (during) during();
      if (path.isEmpty()) {
        shown->reject();
      } else {
        shown->selectFile(path);
        QMetaObject::invokeMethod(shown, "accept");
      }
    });
  }
};

}  // namespace servoprog::test
