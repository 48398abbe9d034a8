// Interrupt signals sent to the window's own process: during a firmware
// update they stop it after its current line and leave the boot loader
// before the window ends; outside one the window just ends. Each ends the
// event loop with 128 + the signal's number.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <csignal>
#include <string>

#include "common/Signals.h"
#include "firmware/PackageText.h"
#include "session/UpdateRun.h"
#include "shell/Interrupts.h"
#include "shell/ShellRig.h"
#include "support/Process.h"
#include "support/SealedPackage.h"

namespace servoprog::test {
namespace {

// Runs the main event loop until something ends it; 99 when nothing does.
int RunEventLoop() {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(20000);
  return QApplication::exec();
}

class InterruptTest : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { ClearInterrupt(); }
};

TEST_P(InterruptTest, DuringTheUpdateItStopsAfterTheLineAndLeavesTheBootLoader) {
  const int signal = GetParam();
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  new shell::InterruptWatch(f);
  rig.Ready();
  // Each reply a millisecond late, so the signal finds the package half sent.
  rig.adapter->Slow = SimFault::Every();
  rig.adapter->SlowBy = std::chrono::milliseconds(1);
  constexpr int RECORDS = 200;
  ShellRig::AnswerFileDialog(
      f.dlgOpen1,
      QString::fromStdString(SealPackage(dir.path(), SimplePackage("@3010SV 3010", RECORDS))));
  ShellRig::Click(f.vgcrnrbtnCornerButton5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Update() != nullptr && f.Update()->LinesSent() >= 3; }, 10000));
  ASSERT_TRUE(rig.adapter->InBootLoader());
  std::raise(signal);

  EXPECT_EQ(RunEventLoop(), 128 + signal);
  EXPECT_EQ(f.Update(), nullptr);
  const QStringList log = rig.Log();
  ASSERT_GE(log.size(), 2);
  EXPECT_EQ(log[log.size() - 2].toStdString(), "Error Update-05 Update interrupted.");
  EXPECT_EQ(log.last().toStdString(), "Error Update,please check connect.");
  EXPECT_FALSE(rig.adapter->InBootLoader());
  EXPECT_FALSE(rig.adapter->Flash.At(16 * (RECORDS - 1)).has_value()) << "the whole package was sent";
}

INSTANTIATE_TEST_SUITE_P(EverySignal, InterruptTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& each) {
                           return std::string(each.param == SIGINT    ? "CtrlC"
                                              : each.param == SIGTERM ? "Terminate"
                                                                      : "HangUp");
                         });

// In the update's file dialog: it closes as if cancelled, the run takes its
// failure exit, and the window ends. With nothing running it just ends.
TEST(InterruptWindowTest, InTheFileDialogAndWithNothingRunning) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  new shell::InterruptWatch(f);
  rig.Ready();
  ShellRig::WhenOpen(
      &f, [&f] { return f.dlgOpen1->Showing() != nullptr; }, [] { std::raise(SIGHUP); });
  ShellRig::Click(f.vgcrnrbtnCornerButton5);
  EXPECT_EQ(RunEventLoop(), 128 + SIGHUP);
  EXPECT_EQ(f.Update(), nullptr);
  EXPECT_EQ(rig.Log().last().toStdString(), "Error Update,please check connect.");
  EXPECT_FALSE(rig.adapter->InBootLoader());
  ClearInterrupt();

  ShellRig idle;
  new shell::InterruptWatch(*idle.form);
  idle.Ready();
  const QStringList before = idle.Log();
  std::raise(SIGINT);
  EXPECT_EQ(RunEventLoop(), 128 + SIGINT);
  EXPECT_EQ(idle.Log(), before);
  ClearInterrupt();
}

}  // namespace
}  // namespace servoprog::test
