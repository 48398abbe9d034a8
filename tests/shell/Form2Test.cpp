// The confirmation dialog: its answer travels only through Confirmed.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include "shell/Form2.h"

namespace servoprog::test {
namespace {

using shell::TForm2;

// Shows `dialog` modally and lets `act` close it (or not) from inside.
void ShowAndDo(TForm2& dialog, std::function<void()> act) {
  QTimer::singleShot(0, [&dialog, act] {
    act();
    // Whatever `act` left open is closed by the system's close request.
    if (dialog.isVisible()) dialog.close();
  });
  dialog.ShowModal();
}

TEST(Form2Test, YesAndNoSetConfirmedAndCloseAnyOtherCloseKeepsIt) {
  TForm2 dialog;
  EXPECT_EQ(dialog.Confirmed, 0);
  ShowAndDo(dialog, [&] { QTest::mouseClick(dialog.btn1, Qt::LeftButton); });
  EXPECT_EQ(dialog.Confirmed, 1);
  EXPECT_FALSE(dialog.isVisible());
  ShowAndDo(dialog, [] {});  // closed without an answer
  EXPECT_EQ(dialog.Confirmed, 1);
  ShowAndDo(dialog, [&] { QTest::mouseClick(dialog.btn2, Qt::LeftButton); });
  EXPECT_EQ(dialog.Confirmed, 0);
  ShowAndDo(dialog, [] {});
  EXPECT_EQ(dialog.Confirmed, 0);
}

TEST(Form2Test, EscapeDoesNotCloseAndTabMovesFromYesToNo) {
  TForm2 dialog;
  bool stillOpen = false;
  QWidget* afterTab = nullptr;
  ShowAndDo(dialog, [&] {
    QTest::keyClick(&dialog, Qt::Key_Escape);
    stillOpen = dialog.isVisible();
    dialog.activateWindow();
    dialog.btn1->setFocus();
    QTest::keyClick(dialog.btn1, Qt::Key_Tab);
    afterTab = dialog.focusWidget();
  });
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(afterTab, dialog.btn2);
}

TEST(Form2Test, MessageWrapsWithinTheLabelWidth) {
  TForm2 dialog;
  EXPECT_EQ(dialog.size(), QSize(442, 196));
  EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
  dialog.SetMessage(QStringLiteral("Short."));
  const int shortHeight = dialog.ilbl1->height();
  dialog.SetMessage(QString::fromUtf8(
      "Unable to determine the current module model.The firmware you currently select is "
      "suitable for module [ SV3010 ].If you select an inappropriate firmware to update to the "
      "current module, it may cause damage.Please select YES to update, else please choose No."));
  EXPECT_EQ(dialog.ilbl1->width(), 417);
  EXPECT_GT(dialog.ilbl1->height(), shortHeight * 2);
  EXPECT_EQ(dialog.ilbl1->pos(), QPoint(16, 48));
  EXPECT_EQ(dialog.btn1->geometry(), QRect(56, 138, 113, 33));
  EXPECT_EQ(dialog.btn2->geometry(), QRect(264, 138, 113, 33));
  EXPECT_EQ(dialog.btn1->text().toStdString(), "Yes");
  EXPECT_EQ(dialog.btn2->text().toStdString(), "No");
  EXPECT_FALSE(dialog.btn1->isDefault());
  EXPECT_FALSE(dialog.btn2->isDefault());
}

// A drag by a window's picture follows the pointer while the button that
// started it is held, whichever button that is, and ends on that button's
// release: the window stays put when the pointer moves on. (On this platform
// the window is never handed to a window manager; the drags under one are
// tested in shell/wm.)
TEST(Form2Test, DragsWithAnyButtonEndWhenThatButtonIsReleased) {
  TForm2 dialog;
  dialog.move(300, 300);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    SCOPED_TRACE(button);
    const QPoint start = dialog.pos();
    QTest::mousePress(dialog.img1, button, {}, QPoint(40, 20));
    QTest::mouseMove(dialog.img1, QPoint(70, 45));
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 25));
    QTest::mouseRelease(dialog.img1, button, {}, QPoint(70, 45));
    const QPoint dropped = dialog.pos();
    QTest::mouseMove(dialog.img1, QPoint(10, 10));
    EXPECT_EQ(dialog.pos(), dropped);
  }
  // A press on the message starts no drag.
  const QPoint start = dialog.pos();
  QTest::mousePress(dialog.ilbl1, Qt::RightButton, {}, QPoint(5, 5));
  QTest::mouseMove(dialog.ilbl1, QPoint(60, 40));
  QTest::mouseRelease(dialog.ilbl1, Qt::RightButton, {}, QPoint(60, 40));
  EXPECT_EQ(dialog.pos(), start);
}

}  // namespace
}  // namespace servoprog::test
