// The history dialog over the window and the virtual adapter: the servo's
// kept blocks listed newest first, compared with the controls, loaded into
// them, and restored to the servo behind the confirmation dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTreeWidget>

#include "device/Commands.h"
#include "device/Framing.h"
#include "params/ParamBlock.h"
#include "session/History.h"
#include "shell/HistoryDialog.h"
#include "shell/ShellRig.h"

namespace servoprog::test {
namespace {

// A window whose servo was read twice with its angle changed in between:
// two entries, the older one holding `oldAngle`, the controls and the servo
// `newAngle`. Counts the parameter writes the adapter receives.
struct HistoryRig {
  ShellRig rig;
  int oldAngle = 0;
  int newAngle = 0;
  int writes = 0;  // output reports of the parameter write
  SimBlock newBlock{};

  HistoryRig() {
    rig.adapter->BeforeRequest = [this](const Report& request) {
      if (request[REQ_COMMAND] == CMD_WRITE_PARAMS) ++writes;
    };
    rig.Ready();
    oldAngle = rig.form->rztrAngle->value();
    newAngle = oldAngle == 100 ? 120 : 100;
    rig.adapter->Servo.Block[PB_ANGLE] = static_cast<std::uint8_t>(newAngle);
    rig.adapter->Servo.Block[PB_ANGLE_COPY] = static_cast<std::uint8_t>(newAngle);
    ShellRig::Click(rig.form->vgcrnrbtnCornerButton1);
    EXPECT_EQ(rig.form->rztrAngle->value(), newAngle);
    newBlock = rig.adapter->Servo.Block;
    writes = 0;
  }

  shell::HistoryDialog& Open() {
    rig.form->ShowHistory();
    EXPECT_NE(rig.form->HistoryBox, nullptr);
    return *rig.form->HistoryBox;
  }
  static void Select(shell::HistoryDialog& dialog, int row) {
    dialog.Entries->setCurrentItem(dialog.Entries->topLevelItem(row));
  }
  // The servo's block as it stands.
  ParamBlock ServoBlock() const {
    ParamBlock block{};
    std::copy(rig.adapter->Servo.Block.begin(), rig.adapter->Servo.Block.end(), block.begin());
    return block;
  }
  // Clicks Restore and answers the confirmation with Yes or No.
  void Restore(shell::HistoryDialog& dialog, bool yes) {
    shell::TForm2* question = rig.form2.get();
    ShellRig::WhenOpen(question, [question] { return question->isVisible(); },
                       [question, yes] { (yes ? question->btn1 : question->btn2)->click(); });
    QTest::mouseClick(dialog.RestoreButton, Qt::LeftButton);
    EXPECT_TRUE(rig.Settle());
  }
};

TEST(HistoryDialogTest, ListsTheServosEntriesNewestFirstAndDiffersFromTheControlsByName) {
  HistoryRig h;
  auto& dialog = h.Open();
  ASSERT_EQ(dialog.Entries->topLevelItemCount(), 2);
  EXPECT_TRUE(dialog.ServoLine->text().contains(QStringLiteral("SV 3010")));
  // Newest first: the read that saw the new angle, then the one at plug-in.
  dialog.Entries->setCurrentItem(dialog.Entries->topLevelItem(0));
  const HistoryEntry* newest = dialog.Selected();
  ASSERT_NE(newest, nullptr);
  HistoryRig::Select(dialog, 1);
  const HistoryEntry* oldest = dialog.Selected();
  ASSERT_NE(oldest, nullptr);
  EXPECT_GT(newest->Sequence, oldest->Sequence);
  EXPECT_EQ(dialog.Entries->topLevelItem(0)->text(0).toStdString(), HistoryTimeText(newest->Time));
  EXPECT_EQ(dialog.Entries->topLevelItem(0)->text(1), QStringLiteral("V01130A"));
  EXPECT_EQ(dialog.Entries->topLevelItem(0)->text(2), QStringLiteral("angle"));
  EXPECT_EQ(dialog.Entries->topLevelItem(1)->text(2), QStringLiteral("first kept"));

  // The older entry differs from the controls in the angle alone, shown as
  // the window shows it, from the controls' value to the entry's.
  EXPECT_EQ(dialog.Differences->toPlainText(),
            QStringLiteral("angle: %1 \u2192 %2").arg(h.newAngle).arg(h.oldAngle));
  HistoryRig::Select(dialog, 0);
  EXPECT_EQ(dialog.Differences->toPlainText(),
            QStringLiteral("The controls hold this entry's settings."));
  // An edit of the controls is a difference too: they are compared as they
  // stand, not as last read.
  h.rig.form->rztrAngle->setValue(h.newAngle + 3);
  dialog.Refresh();
  EXPECT_EQ(dialog.Differences->toPlainText(),
            QStringLiteral("angle: %1 \u2192 %2").arg(h.newAngle + 3).arg(h.newAngle));
}

// Right after plug-in, before any Read: the controls hold what the plug-in
// read decoded, and the entry that read kept is no difference from them.
TEST(HistoryDialogTest, AfterPlugInTheEntryOfThePlugInReadIsNoDifference) {
  ShellRig rig;
  rig.Ready();
  rig.form->ShowHistory();
  ASSERT_NE(rig.form->HistoryBox, nullptr);
  auto& dialog = *rig.form->HistoryBox;
  ASSERT_EQ(dialog.Entries->topLevelItemCount(), 1);
  HistoryRig::Select(dialog, 0);
  EXPECT_EQ(dialog.Differences->toPlainText(),
            QStringLiteral("The controls hold this entry's settings."));
}

TEST(HistoryDialogTest, CtrlHAndTheServoBoxMenuOpenIt) {
  HistoryRig h;
  auto& f = *h.rig.form;
  f.show();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  EXPECT_EQ(f.HistoryBox, nullptr);
  QTest::keyClick(&f, Qt::Key_H, Qt::ControlModifier);
  ASSERT_NE(f.HistoryBox, nullptr);
  EXPECT_TRUE(f.HistoryBox->isVisible());
  EXPECT_EQ(f.HistoryBox->Entries->topLevelItemCount(), 2);
  f.HistoryBox->close();
  ASSERT_EQ(f.cxgrpbx2->contextMenuPolicy(), Qt::CustomContextMenu);
  const QList<QAction*> actions = f.ServoMenu->actions();
  ASSERT_EQ(actions.size(), 1);
  actions[0]->trigger();
  EXPECT_TRUE(f.HistoryBox->isVisible());
}

TEST(HistoryDialogTest, LoadPutsTheEntryIntoTheControlsAndSendsNothing) {
  HistoryRig h;
  auto& dialog = h.Open();
  const QStringList log = h.rig.Log();
  HistoryRig::Select(dialog, 1);
  QTest::mouseClick(dialog.LoadButton, Qt::LeftButton);
  EXPECT_EQ(h.rig.form->rztrAngle->value(), h.oldAngle);
  EXPECT_EQ(h.rig.form->session().Pages.rztrAngle.Position(), h.oldAngle);
  EXPECT_EQ(dialog.Differences->toPlainText(),
            QStringLiteral("The controls hold this entry's settings."));
  EXPECT_TRUE(h.rig.Settle());
  EXPECT_EQ(h.writes, 0);
  EXPECT_EQ(h.rig.adapter->Servo.Block, h.newBlock);
  EXPECT_EQ(h.rig.Log(), log);
  // The user then writes, as after Open.
  ShellRig::Click(h.rig.form->vgcrnrbtnCornerButton2);
  EXPECT_GT(h.writes, 0);
  EXPECT_EQ(h.rig.adapter->Servo.Block[PB_ANGLE], h.oldAngle);
}

TEST(HistoryDialogTest, RestoreWritesAfterYesAndReadsBack) {
  HistoryRig h;
  auto& dialog = h.Open();
  HistoryRig::Select(dialog, 1);
  const HistoryEntry entry = *dialog.Selected();
  const QStringList before = h.rig.Log();
  h.Restore(dialog, true);
  EXPECT_GT(h.writes, 0);
  EXPECT_EQ(h.ServoBlock(), entry.Block);
  // The log holds the write's and the read-back's own lines, nothing more.
  const QStringList added{QStringLiteral("Success write parameter!"),
                         QStringLiteral("Success read parameter!")};
  EXPECT_EQ(h.rig.Log(), before + added);
  EXPECT_EQ(dialog.Verdict->text(),
            QStringLiteral("Restored: the servo reads back the entry's settings."));
  EXPECT_EQ(h.rig.form->HintLine->toolTip(), dialog.Verdict->text());
  // The read-back is listed as the newest entry, equal to the controls.
  ASSERT_EQ(dialog.Entries->topLevelItemCount(), 3);
  EXPECT_EQ(dialog.Entries->topLevelItem(0)->text(2), QStringLiteral("angle"));
  HistoryRig::Select(dialog, 0);
  EXPECT_EQ(dialog.Selected()->Block, entry.Block);
  for (auto* button : h.rig.form->CommandColumn()) EXPECT_TRUE(button->isEnabled());
  EXPECT_TRUE(dialog.RestoreButton->isEnabled());
}

TEST(HistoryDialogTest, RestoreSendsNothingAfterNo) {
  HistoryRig h;
  auto& dialog = h.Open();
  HistoryRig::Select(dialog, 1);
  const QStringList before = h.rig.Log();
  // A Yes of an earlier question never counts for this one.
  h.rig.form2->Confirmed = 1;
  h.Restore(dialog, false);
  EXPECT_EQ(h.writes, 0);
  EXPECT_EQ(h.rig.adapter->Servo.Block, h.newBlock);
  EXPECT_EQ(h.rig.Log(), before);
  EXPECT_EQ(h.rig.form->rztrAngle->value(), h.newAngle);
  EXPECT_EQ(dialog.Verdict->text(),
            QStringLiteral("Not restored; nothing was sent to the servo."));
}

// The servo was swapped for one of another kind while the dialog showed the
// first one's entries: the entry is refused before anything is sent, with the
// operation's reason; Load refuses it too and leaves the controls alone.
TEST(HistoryDialogTest, AnEntryOfAnotherKindIsRefusedBeforeAnythingIsSent) {
  HistoryRig h;
  auto& dialog = h.Open();
  HistoryRig::Select(dialog, 1);
  h.rig.adapter->UnplugServo();
  h.rig.Poll();
  h.rig.adapter->PlugServo(MakeServo(4));
  h.rig.Poll();
  ASSERT_EQ(h.rig.form->session().ServoKind, skType4);
  const SimBlock type4 = h.rig.adapter->Servo.Block;
  const int power = h.rig.form->rztr3->value();
  QTest::mouseClick(dialog.LoadButton, Qt::LeftButton);
  EXPECT_TRUE(dialog.Verdict->text().contains(QStringLiteral("type3 servo; the servo plugged in is type4")))
      << dialog.Verdict->text().toStdString();
  EXPECT_EQ(h.rig.form->rztr3->value(), power);
  h.Restore(dialog, true);
  EXPECT_EQ(h.writes, 0);
  EXPECT_EQ(h.rig.adapter->Servo.Block, type4);
  EXPECT_TRUE(dialog.Verdict->text().startsWith(QStringLiteral("Not restored: entry ")))
      << dialog.Verdict->text().toStdString();
  EXPECT_TRUE(dialog.Verdict->text().contains(QStringLiteral("type3 servo; the servo plugged in is type4")));
}

TEST(HistoryDialogTest, KeyboardOrderAndNames) {
  HistoryRig h;
  auto& dialog = h.Open();
  QWidget* expected[] = {dialog.Entries, dialog.Differences, dialog.LoadButton,
                         dialog.RestoreButton, dialog.CloseButton};
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // Opened with the list focused; Tab goes on through the dialog in order.
  EXPECT_EQ(QApplication::focusWidget(), dialog.Entries);
  for (std::size_t i = 0; i + 1 < std::size(expected); ++i) {
    expected[i]->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(expected[i], Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected[i + 1]) << i;
  }
  // Alt+L loads the selected entry (a mnemonic clicks a moment later).
  HistoryRig::Select(dialog, 1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&h] { return h.rig.form->rztrAngle->value() == h.oldAngle; }, 2000));
  for (QWidget* widget : expected) {
    EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    EXPECT_EQ(widget->focusPolicy() & Qt::TabFocus, Qt::TabFocus)
        << widget->objectName().toStdString();
  }
}

}  // namespace
}  // namespace servoprog::test
