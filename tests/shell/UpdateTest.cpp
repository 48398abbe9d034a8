// The firmware update driven from the window: the package chosen in the open
// dialog (its second filter), the yes/no dialog where the servo is unknown,
// lines sent between turns of the event loop with the command buttons disabled, and a close
// request in the middle of it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "firmware/PackageText.h"
#include "firmware/XAes.h"
#include "session/UpdateRun.h"
#include "shell/ShellRig.h"
#include "support/Process.h"
#include "support/SealedPackage.h"

namespace servoprog::test {
namespace {

// The package text sealed in the container with the default key.
QString Seal(const TempDir& dir, const std::string& text) {
  return QString::fromStdString(SealPackage(dir.path(), text));
}

// Runs `act` once `dialog` is showing.
void WhenShown(QWidget* dialog, std::function<void()> act) {
  auto* timer = new QTimer(dialog);
  QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer, act] {
    if (!dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act();
  });
  timer->start(5);
}

bool LastLineIs(ShellRig& rig, const char* line) {
  // ... and the window has taken the run's end.
  return QTest::qWaitFor(
      [&] { return rig.Log().last() == QLatin1String(line) && rig.form->Update() == nullptr; }, 20000);
}

TEST(UpdateTest, PackageFromTheDialogIsFlashedLineByLineWhileTheButtonsWait) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  const QString package = Seal(dir, SimplePackage("@3010SV 3010", 8));
  QString filterShown;
  ShellRig::AnswerFileDialog(f.dlgOpen1, package,
                             [&] { filterShown = f.dlgOpen1->Showing()->selectedNameFilter(); });
  ShellRig::Click(f.vgcrnrbtnCornerButton5);
  // The run is under way, the buttons wait.
  ASSERT_NE(f.Update(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !filterShown.isEmpty(); }));
  EXPECT_EQ(filterShown.toStdString(), "Servo firewire file(*.sfw)");
  for (auto* button : f.CommandColumn()) EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(f.tmr1->isActive());
  // The bar follows the run's own figure, line by line.
  std::vector<int> shown;
  auto nextLine = [&] { return f.Update() == nullptr || f.Update()->LinesSent() > shown.size(); };
  while (QTest::qWaitFor(nextLine, 5000) && f.Update() != nullptr) {
    EXPECT_FALSE(f.UpdateProgress->isHidden());
    EXPECT_EQ(f.UpdateProgress->value(), f.Update()->Progress());
    shown.push_back(f.UpdateProgress->value());
  }
  EXPECT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  ASSERT_TRUE(LastLineIs(rig, "Success Update!"));
  EXPECT_EQ(f.UpdateProgress->value(), 100);
  EXPECT_FALSE(f.UpdateProgress->isHidden());
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.UpdateProgress->isHidden(); }, 5000));
  const QStringList log = rig.Log();
  EXPECT_TRUE(log.contains(QStringLiteral("Boot Version:V1.3")));
  EXPECT_TRUE(log.contains(QStringLiteral("Update....Don't Remove device!")));
  EXPECT_EQ(f.Update(), nullptr);
  for (auto* button : f.CommandColumn()) EXPECT_TRUE(button->isEnabled());
  EXPECT_TRUE(f.tmr1->isActive());
  EXPECT_TRUE(f.cxm1->isHidden());
  EXPECT_TRUE(f.cxm1->toPlainText().endsWith(QLatin1Char('%')));
  for (std::uint32_t i = 0; i < 8 * 16; ++i) EXPECT_EQ(rig.adapter->Flash.At(i), i);
  // The next poll finds the servo anew.
  rig.Poll();
  EXPECT_EQ(rig.Log().last().toStdString(), "Servo plug-in!");
}

TEST(UpdateTest, UnknownServoIsConfirmedInTheDialogOverTheWindow) {
  TempDir dir;
  SimConfig config;
  config.Servo.BootOnly = true;  // its application is broken: it is not identified
  ShellRig rig(config);
  auto& f = *rig.form;
  rig.Ready();
  ASSERT_EQ(f.session().ServoKind, skNone);
  const QString package = Seal(dir, SimplePackage("@3010SV 3010", 2));

  QPoint shownAt;
  QString message;
  ShellRig::AnswerFileDialog(f.dlgOpen1, package);
  WhenShown(f.Form2, [&] {
    shownAt = f.Form2->pos();
    message = f.Form2->ilbl1->text();
    QTest::mouseClick(f.Form2->btn1, Qt::LeftButton);
  });
  ShellRig::Click(f.vgcrnrbtnCornerButton5);
  ASSERT_TRUE(LastLineIs(rig, "Success Update!"));
  EXPECT_EQ(shownAt, f.pos() + QPoint(170, 200));
  EXPECT_TRUE(message.contains(QLatin1String("suitable for module [ SV3010 ]"))) << message.toStdString();
  EXPECT_EQ(f.Form2->Confirmed, 1);

  // A later run whose dialog is closed without an answer is not confirmed by
  // the earlier Yes.
  SimServo broken = MakeServo(3);
  broken.BootOnly = true;
  rig.adapter->PlugServo(broken);
  rig.Poll();
  ASSERT_EQ(f.session().ServoKind, skNone);
  ShellRig::AnswerFileDialog(f.dlgOpen1, package);
  WhenShown(f.Form2, [&] { f.Form2->close(); });
  ShellRig::Click(f.vgcrnrbtnCornerButton5);
  ASSERT_TRUE(LastLineIs(rig, "Error 1032:Firmware upgrade is terminated."));
  EXPECT_EQ(f.Form2->Confirmed, 0);
  EXPECT_EQ(f.Update(), nullptr);
}

TEST(UpdateTest, ClosingDuringTheUpdateAsksAndStopsBetweenLines) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  f.show();
  int asked = 0;
  bool allow = false;
  f.CloseDuringUpdateHook = [&] {
    ++asked;
    return allow;
  };
  ShellRig::AnswerFileDialog(f.dlgOpen1, Seal(dir, SimplePackage("@3010SV 3010", 40)));
  ShellRig::Click(f.vgcrnrbtnCornerButton5);
  ASSERT_NE(f.Update(), nullptr);
  EXPECT_FALSE(f.close());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(f.isVisible());
  allow = true;
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.isVisible());
  // The run stops after its line and leaves the boot loader behind the closed window.
  EXPECT_TRUE(LastLineIs(rig, "Error Update,please check connect."));
  EXPECT_TRUE(f.UpdateProgress->isHidden());
  EXPECT_FALSE(rig.adapter->InBootLoader());
}

// The real close question, shown modally while the event loop keeps turning:
// the update runs to its end behind it, and only then is Yes pressed. What the
// answer works on (the run) is gone by then.
TEST(UpdateTest, AnUpdateThatEndsWhileTheCloseQuestionIsOpenIsLeftAloneAfterYes) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  f.show();
  ShellRig::AnswerFileDialog(f.dlgOpen1, Seal(dir, SimplePackage("@3010SV 3010", 6)));
  ShellRig::Click(f.vgcrnrbtnCornerButton5);
  ASSERT_NE(f.Update(), nullptr);

  bool shownWhileRunning = false;
  bool endedBehindIt = false;
  QElapsedTimer waited;
  waited.start();
  auto* answer = new QTimer(&f);
  QObject::connect(answer, &QTimer::timeout, &f, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (!shownWhileRunning && !endedBehindIt) shownWhileRunning = f.Update() != nullptr;
    endedBehindIt = f.Update() == nullptr;
    // Bounded: an update that never ends is answered anyway (and fails below).
    if (!endedBehindIt && waited.elapsed() < 20000) return;
    answer->stop();
    box->button(QMessageBox::Yes)->click();
  });
  answer->start(5);
  EXPECT_TRUE(f.close());
  EXPECT_TRUE(shownWhileRunning);
  EXPECT_TRUE(endedBehindIt);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(rig.Log().last().toStdString(), "Success Update!");
  EXPECT_FALSE(rig.adapter->InBootLoader());
  EXPECT_EQ(f.Update(), nullptr);
}

}  // namespace
}  // namespace servoprog::test
