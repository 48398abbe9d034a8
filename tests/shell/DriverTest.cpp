// How the window drives the device: a click returns to the event loop at
// once and the command's result comes later; closing lets a block being
// written or a flash end cleanly and drops anything else; an adapter that
// stops answering is shown on the connection indicator, not in the log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <chrono>

#include "params/ParamBlock.h"
#include "firmware/PackageText.h"
#include "session/UpdateRun.h"
#include "shell/ShellRig.h"
#include "support/Process.h"
#include "support/SealedPackage.h"

namespace servoprog::test {
namespace {

using std::chrono::milliseconds;

TEST(DriverTest, ASilentAdapterNeverHoldsTheClickAndTheLineComesAfterTheTimeOut) {
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  const QStringList before = rig.Log();
  f.session().ReplyTimeout = milliseconds(300);
  rig.adapter->Silent = SimFault::Every();
  QElapsedTimer clicked;
  clicked.start();
  QTest::mouseClick(f.vgcrnrbtnCornerButton1, Qt::LeftButton);
  // Back from the click with the Read under way: nothing logged yet.
  EXPECT_TRUE(f.CommandRunning());
  EXPECT_FALSE(f.vgcrnrbtnCornerButton1->isEnabled());
  EXPECT_EQ(rig.Log(), before);
  // (The driver's own polls go on meanwhile, each as long as the time-out.)
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.CommandRunning(); }));
  EXPECT_GE(clicked.elapsed(), 300);
  EXPECT_EQ(rig.Log().last().toStdString(), "Error 02:Please check connect of module!");
  EXPECT_TRUE(f.vgcrnrbtnCornerButton1->isEnabled());
}

// Ctrl+Q hides the window at once. A Read waiting on a silent adapter is
// dropped (the program ends long before its time-out, logging nothing more);
// a Write on a slow adapter writes its whole block before the program ends.
struct CloseCase {
  const char* name;
  bool write;
  QString lastLineAtEnd;
};

class CloseDuringACommand : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseDuringACommand, HidesAtOnceAndEndsAsTheCommandAllows) {
  const CloseCase& c = GetParam();
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  f.show();
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  QSignalSpy ended(&f, &shell::TForm1::Ended);
  if (c.write) {
    rig.adapter->Slow = SimFault::Every();
    rig.adapter->SlowBy = milliseconds(20);
    f.session().Pages.rztrAngle.SetPosition(f.session().Pages.rztrAngle.Position() + 5);
  } else {
    f.session().ReplyTimeout = milliseconds(60000);
    rig.adapter->Silent = SimFault::Every();
  }
  const auto blockBefore = rig.adapter->Servo.Block;
  QTest::mouseClick(c.write ? f.vgcrnrbtnCornerButton2 : f.vgcrnrbtnCornerButton1, Qt::LeftButton);
  ASSERT_TRUE(f.CommandRunning());
  QTest::keySequence(f.windowHandle(), QKeySequence(QStringLiteral("Ctrl+Q")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 1000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() > 0; }, 5000));
  EXPECT_EQ(ended.count(), 1);
  EXPECT_EQ(ended.at(0).at(0).toInt(), 0);
  EXPECT_EQ(rig.Log().last(), c.lastLineAtEnd);
  EXPECT_EQ(rig.adapter->Servo.Block != blockBefore, c.write);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CloseDuringACommand,
    ::testing::Values(CloseCase{"ReadOnASilentAdapter", false, QStringLiteral("Servo plug-in!")},
                      CloseCase{"WriteOnASlowAdapter", true,
                                QStringLiteral("Success write parameter!")}),
    [](const ::testing::TestParamInfo<CloseCase>& each) { return std::string(each.param.name); });

TEST(DriverTest, CtrlQDuringAFlashHidesAtOnceAndEndsAfterTheBootLoaderIsLeft) {
  TempDir dir;
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  rig.adapter->Slow = SimFault::Every();
  rig.adapter->SlowBy = milliseconds(2);
  f.show();
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.CloseDuringUpdateHook = [] { return true; };
  bool inBootLoaderAtEnd = true;
  QObject::connect(&f, &shell::TForm1::Ended, &f,
                   [&] { inBootLoaderAtEnd = rig.adapter->InBootLoader(); });
  QSignalSpy ended(&f, &shell::TForm1::Ended);
  ShellRig::AnswerFileDialog(
      f.dlgOpen1, QString::fromStdString(SealPackage(dir.path(), SimplePackage("@3010SV 3010", 400))));
  ShellRig::Click(f.vgcrnrbtnCornerButton5);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.Update() != nullptr && f.Update()->LinesSent() >= 3; }));
  // The file dialog has closed: the keys go to the window again.
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  QTest::keySequence(f.windowHandle(), QKeySequence(QStringLiteral("Ctrl+Q")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 1000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() > 0; }, 5000));
  EXPECT_FALSE(inBootLoaderAtEnd);
  EXPECT_EQ(rig.Log().last().toStdString(), "Error Update,please check connect.");
  EXPECT_FALSE(rig.adapter->Flash.At(16 * 399).has_value()) << "the whole package was sent";
}

TEST(DriverTest, AnAdapterThatStopsAnsweringIsShownOnTheIndicatorOnceAndNotInTheLog) {
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  const QStringList before = rig.Log();
  ASSERT_TRUE(f.imgNoConn->isHidden());
  f.session().ReplyTimeout = milliseconds(50);
  rig.adapter->Silent = SimFault::Every();
  rig.Poll();
  EXPECT_EQ(rig.Log(), before);
  EXPECT_FALSE(f.imgNoConn->isHidden());
  EXPECT_TRUE(f.imgConn->isHidden());
  EXPECT_TRUE(f.imgNoConn->toolTip().contains(QLatin1String("not answering"))) << f.imgNoConn->toolTip().toStdString();
  // The hint says what to do, under the log, not in it.
  EXPECT_TRUE(f.HintLine->toolTip().contains(QLatin1String("stopped answering")))
      << f.HintLine->toolTip().toStdString();
  EXPECT_FALSE(f.HintLine->text().isEmpty());
  // Told once: a second silent poll does not show it again.
  f.imgNoConn->setToolTip(QStringLiteral("seen"));
  rig.Poll();
  EXPECT_EQ(f.imgNoConn->toolTip(), QStringLiteral("seen"));
  // Answering again: connected, and still nothing in the log.
  rig.adapter->Silent = {};
  rig.Poll();
  EXPECT_FALSE(f.imgConn->isHidden());
  EXPECT_TRUE(f.imgNoConn->isHidden());
  EXPECT_EQ(rig.Log(), before);
}

TEST(DriverTest, HintsGoIntoTheLogOnlyWhenTheUserTurnsThatOn) {
  for (bool intoLog : {false, true}) {
    ShellRig rig;
    auto& f = *rig.form;
    rig.Ready();
    f.HintsInLogAction->setChecked(intoLog);
    const QStringList before = rig.Log();
    f.session().ReplyTimeout = milliseconds(50);
    rig.adapter->Silent = SimFault::Every();
    rig.Poll();
    QStringList expected = before;
    if (intoLog) expected << QStringLiteral("Hint: ") + f.HintLine->toolTip();
    EXPECT_EQ(rig.Log(), expected) << intoLog;
    EXPECT_FALSE(f.HintLine->toolTip().isEmpty());
  }
}

}  // namespace
}  // namespace servoprog::test
