// Unsaved changes in the window, against the virtual adapter: the dots at
// edited controls, Ctrl+Z after a Read over edits, and the two optional
// questions before Read and Write.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "params/ParamBlock.h"
#include "shell/ShellRig.h"
#include "shell/UnsavedChanges.h"

namespace servoprog::test {
namespace {

// The controls whose dots show, by name.
QStringList Dotted(shell::TForm1& f) {
  // Each dot's object name is "ChangeDot_" plus the name of the control it marks, so a dot named
  // ChangeDot_ckInv adds ckInv. A dot counts only if it is visible relative to its parent, so the
  // check also works while the window has never been shown.
  QStringList names;
  for (auto* dot : f.findChildren<shell::ChangeDot*>())
    if (dot->isVisibleTo(dot->parentWidget()))
      names << dot->objectName().mid(QStringLiteral("ChangeDot_").size());
  // Sorted so the result does not depend on the order findChildren returns the dots; the tests
  // write their expected names alphabetically.
  names.sort();
  return names;
}

// Ctrl+Z as the user types it, into the shown window.
void PressUndo(shell::TForm1& f) {
  // Sent to the window handle so the key goes through the window's shortcuts as a typed key would;
  // windowHandle() is null until the window has been shown, which is why the test shows and
  // activates it first.
  QTest::keySequence(f.windowHandle(), QKeySequence(QStringLiteral("Ctrl+Z")));
}

TEST(UnsavedChangesTest, ADotMarksAnEditUntilItIsMovedBackAndNeverAClampedDecode) {
  ShellRig rig;
  auto& f = *rig.form;
  // Angle 0 and PWM 50 decode to their track bars' bounds: what Write would
  // send differs from the block read, yet nobody changed anything.
  rig.adapter->Servo.Block[PB_ANGLE] = 0;
  rig.adapter->Servo.Block[PB_PWM_1] = 50;
  // Ready scans and polls, which identifies the servo and shows its parameters; no dot may appear
  // even though the clamped values differ from the block.
  rig.Ready();
  EXPECT_EQ(Dotted(f), QStringList());
  // CornerButton1 runs Read. Reading the same clamped block again must also leave every control
  // undotted.
  ShellRig::Click(f.vgcrnrbtnCornerButton1);
  ASSERT_EQ(rig.Log().last().toStdString(), "Success read parameter!");
  EXPECT_EQ(Dotted(f), QStringList());

  // Remembered so the later Left key can be checked to land exactly back on the read value.
  const int angle = f.rztrAngle->value();
  f.rztrAngle->setFocus();
  // One Right step moves the angle off its baseline and the click toggles ckInv, giving exactly
  // two dotted controls.
  QTest::keyClick(f.rztrAngle, Qt::Key_Right);
  QTest::mouseClick(f.ckInv, Qt::LeftButton);
  EXPECT_EQ(Dotted(f), (QStringList{QStringLiteral("ckInv"), QStringLiteral("rztrAngle")}));
  // Left of its control, inside the page, and told to a screen reader.
  auto* dot = f.Marks->Dot("rztrAngle");
  EXPECT_LT(dot->geometry().right(), f.rztrAngle->x());
  EXPECT_GE(dot->x(), 0);
  EXPECT_FALSE(f.rztrAngle->accessibleDescription().isEmpty());

  // Stepping back to the read value clears both that dot and the accessible description, while
  // ckInv stays edited.
  QTest::keyClick(f.rztrAngle, Qt::Key_Left);
  EXPECT_EQ(f.rztrAngle->value(), angle);
  EXPECT_EQ(Dotted(f), QStringList{QStringLiteral("ckInv")});
  EXPECT_TRUE(f.rztrAngle->accessibleDescription().isEmpty());

  // A successful Write makes what it sent the baseline.
  ShellRig::Click(f.vgcrnrbtnCornerButton2);
  ASSERT_EQ(rig.Log().last().toStdString(), "Success write parameter!");
  EXPECT_EQ(Dotted(f), QStringList());
}

TEST(UnsavedChangesTest, CtrlZAfterAReadOverEditsBringsThemBackOnce) {
  ShellRig rig;
  auto& f = *rig.form;
  rig.Ready();
  const int angle = f.rztrAngle->value();
  // A Read over unedited controls keeps nothing to bring back.
  ShellRig::Click(f.vgcrnrbtnCornerButton1);
  EXPECT_FALSE(f.UndoReadAction->isEnabled());

  // Edits go through the session's pages rather than the widgets; CaptureState records them so the
  // state restored by Ctrl+Z can be compared whole.
  f.session().Pages.rztrAngle.SetPosition(angle + 7);
  f.session().Pages.edtL2Time.SetUserValue(3.3);
  const auto edited = CaptureState(f.session().Pages);
  // This Read overwrites both edits: the angle returns to the read value, the dots vanish and undo
  // becomes available.
  ShellRig::Click(f.vgcrnrbtnCornerButton1);
  ASSERT_EQ(rig.Log().last().toStdString(), "Success read parameter!");
  EXPECT_EQ(f.rztrAngle->value(), angle);
  EXPECT_EQ(Dotted(f), QStringList());
  EXPECT_TRUE(f.UndoReadAction->isEnabled());

  // Copied to show that Ctrl+Z restores the edits without writing any log line.
  const QStringList log = rig.Log();
  // Shown and made active so the key sequence has a window handle to reach.
  f.show();
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  f.rztrAngle->setFocus();
  PressUndo(f);
  EXPECT_EQ(CaptureState(f.session().Pages), edited);
  EXPECT_EQ(f.rztrAngle->value(), angle + 7);
  // Both edits come back dotted, because the baseline is still the block just read.
  EXPECT_EQ(Dotted(f), (QStringList{QStringLiteral("edtL2Time"), QStringLiteral("rztrAngle")}));
  EXPECT_EQ(rig.Log(), log);

  // Once: moved back by hand, a second Ctrl+Z puts nothing back.
  f.session().Pages.rztrAngle.SetPosition(angle);
  PressUndo(f);
  EXPECT_EQ(f.rztrAngle->value(), angle);
  // The single undo is used up: the action is disabled and the angle set by hand stays.
  EXPECT_FALSE(f.UndoReadAction->isEnabled());
}

TEST(UnsavedChangesTest, WithTheQuestionOnAReadOverEditsAsksAndNoKeepsThem) {
  ShellRig rig;
  auto& f = *rig.form;
  // Turns the question on; the choice is also saved to the rig's settings file, which the end of
  // the test reads back.
  f.AskBeforeReadAction->setChecked(true);
  rig.Ready();
  const int angle = f.rztrAngle->value();
  // Unedited: no question.
  ShellRig::Click(f.vgcrnrbtnCornerButton1);
  ASSERT_EQ(rig.Log().last().toStdString(), "Success read parameter!");

  f.session().Pages.rztrAngle.SetPosition(angle + 5);
  const QStringList log = rig.Log();
  QString asked;
  // The question is modal, so the click does not return until it is answered; this arms a watcher
  // first that records the box text and presses the given button.
  auto answer = [&asked](QMessageBox::StandardButton button) {
    ShellRig::WhenOpen(
        qApp, [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
        [&asked, button] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          asked = box->text();
          box->button(button)->click();
        });
  };
  answer(QMessageBox::No);
  ShellRig::Click(f.vgcrnrbtnCornerButton1);
  // The question names the edited control by its accessible name.
  EXPECT_TRUE(asked.contains(f.rztrAngle->accessibleName())) << asked.toStdString();
  // No cancels the Read: the log gains no line and the edit stays on screen.
  EXPECT_EQ(rig.Log(), log);
  EXPECT_EQ(f.rztrAngle->value(), angle + 5);

  asked.clear();
  answer(QMessageBox::Yes);
  // Yes lets the Read run, which replaces the edited angle with the read one.
  ShellRig::Click(f.vgcrnrbtnCornerButton1);
  EXPECT_FALSE(asked.isEmpty());
  EXPECT_EQ(rig.Log().last().toStdString(), "Success read parameter!");
  EXPECT_EQ(f.rztrAngle->value(), angle);

  // Kept for the next window; off by default.
  EXPECT_TRUE(shell::EditSafety::Load(QString::fromStdString(
                                          (rig.historyDir.path() / "settings.ini").string()))
                  .AskBeforeRead);
  // A settings file that was never written gives the default, off.
  EXPECT_FALSE(shell::EditSafety::Load(QString::fromStdString(
                                           (rig.historyDir.path() / "other.ini").string()))
                   .AskBeforeRead);
}

TEST(UnsavedChangesTest, WithTheListOnWriteShowsTheChangesAndCancelSendsNothing) {
  ShellRig rig;
  auto& f = *rig.form;
  f.ShowChangesAction->setChecked(true);
  rig.Ready();
  // Widget and session must agree, so that the value chosen next is surely a change.
  ASSERT_EQ(f.rztrPWM->value(), f.session().Pages.rztrPWM.Position());
  // Picks 180, or 181 when the value already is 180, so the PWM always differs from the read
  // value.
  const int pwm = f.rztrPWM->value() == 180 ? 181 : 180;
  f.session().Pages.rztrPWM.SetPosition(pwm);
  // The label text after its first colon, trimmed, is the new value the list is expected to end
  // with.
  const QString shown = f.lbl3->text().section(QLatin1Char(':'), 1).trimmed();
  // Snapshots of the servo's block and of the log show that Cancel sends nothing.
  const auto block = rig.adapter->Servo.Block;
  const QStringList log = rig.Log();

  QStringList listed;
  // Collects every row of the review list, then presses Write or Cancel.
  auto answer = [&listed](bool write) {
    ShellRig::WhenOpen(
        qApp,
        [] {
          return qobject_cast<shell::WriteReviewDialog*>(QApplication::activeModalWidget()) !=
                 nullptr;
        },
        [&listed, write] {
          auto* dialog = qobject_cast<shell::WriteReviewDialog*>(QApplication::activeModalWidget());
          listed.clear();
          for (int i = 0; i < dialog->List->count(); ++i) listed << dialog->List->item(i)->text();
          (write ? dialog->WriteButton : dialog->CancelButton)->click();
        });
  };
  answer(false);
  ShellRig::Click(f.vgcrnrbtnCornerButton2);
  // Only PWM was edited, so the list holds one row of the form "pwm_power: old -> new".
  ASSERT_EQ(listed.size(), 1) << listed.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(listed[0].startsWith(QStringLiteral("pwm_power: "))) << listed[0].toStdString();
  EXPECT_TRUE(listed[0].endsWith(QStringLiteral(" -> ") + shown)) << listed[0].toStdString();
  EXPECT_EQ(rig.adapter->Servo.Block, block);
  EXPECT_EQ(rig.Log(), log);

  answer(true);
  ShellRig::Click(f.vgcrnrbtnCornerButton2);
  EXPECT_EQ(rig.Log().last().toStdString(), "Success write parameter!");
  // Showing an empty block and then the servo's stored block makes the pages hold what the servo
  // now has, so the check below reads the written PWM and not the edit left on screen.
  f.session().Pages.ShowParameters(ParamBlock{});
  f.session().Pages.ShowParameters([&] {
    ParamBlock now{};
    std::copy(rig.adapter->Servo.Block.begin(), rig.adapter->Servo.Block.end(), now.begin());
    return now;
  }());
  EXPECT_EQ(f.session().Pages.rztrPWM.Position(), pwm);
  // The block shown again equals what Write sent, so no dot remains.
  EXPECT_EQ(Dotted(f), QStringList());
}

}  // namespace
}  // namespace servoprog::test
