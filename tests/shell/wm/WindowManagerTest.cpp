// Dragging the borderless windows under a real window manager: an X server
// with openbox, the pointer driven through the server by xdotool, so the
// window manager sees the buttons as a user's. Run by run-under-wm.sh.
//
// Each drag must end when its own button is released: afterwards the pointer
// moves on alone, the window stays where it was dropped, and the next left
// click lands on what it is aimed at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>

#include "shell/ShellRig.h"

namespace servoprog::test {
namespace {

constexpr int WAIT_MS = 5000;

// Counts presses on a widget, so the test knows the press arrived before it
// moves the pointer.
class PressCounter : public QObject {
 public:
  explicit PressCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
  int presses = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    return QObject::eventFilter(watched, event);
  }
};

void Xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
}

// Moves the pointer to `to` (screen coordinates) and waits until it is there.
void PointerTo(QPoint to) {
  Xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
  ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == to; }, WAIT_MS))
      << "pointer at " << QCursor::pos().x() << "," << QCursor::pos().y();
}

// Where the X server has the window now. A window manager moving a window
// may tell the program only at the end of the move; the server knows.
QPoint ServerPos(QWidget* window) {
  QProcess query;
  query.start(QStringLiteral("xdotool"),
              {QStringLiteral("getwindowgeometry"), QString::number(window->winId())});
  if (!query.waitForFinished(WAIT_MS)) return {-1, -1};
  const QString out = QString::fromLatin1(query.readAllStandardOutput());
  static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
  const QRegularExpressionMatch match = position.match(out);
  if (!match.hasMatch()) return {-1, -1};
  return {match.captured(1).toInt(), match.captured(2).toInt()};
}

const char* Name(int button) {
  return button == 1 ? "left" : button == 2 ? "middle" : "right";
}

// Presses X button `button` on `handle` at `at`, drags by `by` and releases;
// the window must have followed to its start + `by`.
void Drag(QWidget* window, QWidget* handle, QPoint at, int button, QPoint by) {
  PressCounter counter(handle);
  const QPoint start = ServerPos(window);
  const QPoint grab = handle->mapToGlobal(at);
  ASSERT_NO_FATAL_FAILURE(PointerTo(grab));
  Xdotool({QStringLiteral("mousedown"), QString::number(button)});
  ASSERT_TRUE(QTest::qWaitFor([&] { return counter.presses > 0; }, WAIT_MS)) << "no press arrived";
  // A window manager takes a move over a moment after the press and follows
  // the motion after that: the pointer keeps moving a little, as a hand does,
  // until the window starts to follow (bounded), then goes the whole way.
  for (int i = 0; i < 100 && ServerPos(window) == start; ++i) {
    ASSERT_NO_FATAL_FAILURE(PointerTo(grab + QPoint(1 + i % 2, 0)));
    QTest::qWait(20);
  }
  ASSERT_NO_FATAL_FAILURE(PointerTo(grab + by));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ServerPos(window) == start + by; }, WAIT_MS))
      << "window at " << ServerPos(window).x() << "," << ServerPos(window).y() << ", expected "
      << (start + by).x() << "," << (start + by).y();
  Xdotool({QStringLiteral("mouseup"), QString::number(button)});
  // The window manager tells the program where the window was dropped when
  // its move ends.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->pos() == start + by; }, WAIT_MS))
      << "the program has the window at " << window->pos().x() << "," << window->pos().y();
}

class WindowManagerTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "needs an X server with a window manager (run-under-wm.sh)";
  }
};

TEST_P(WindowManagerTest, MainWindowDragEndsWhenItsButtonIsReleased) {
  const int button = GetParam();
  ShellRig rig;
  auto& f = *rig.form;
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  ASSERT_NO_FATAL_FAILURE(Drag(&f, f.img1, QPoint(420, 30), button, QPoint(60, 40)));
  const QPoint dropped = ServerPos(&f);

  // The next left click lands: it ticks a box, and the window stays put.
  const bool ticked = f.ckSoftStart->isChecked();
  ASSERT_NO_FATAL_FAILURE(PointerTo(f.ckSoftStart->mapToGlobal(QPoint(6, 8))));
  Xdotool({QStringLiteral("click"), QStringLiteral("1")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.ckSoftStart->isChecked() != ticked; }, WAIT_MS))
      << "the click after the " << Name(button) << " drag was lost";
  EXPECT_EQ(ServerPos(&f), dropped);
}

TEST_P(WindowManagerTest, DialogDragEndsWhenItsButtonIsReleased) {
  const int button = GetParam();
  ShellRig rig;
  auto& f = *rig.form;
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  auto& dialog = *rig.form2;
  dialog.SetMessage(QStringLiteral("Drag me."));
  dialog.move(f.x() + 170, f.y() + 200);
  f.btn2Click();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ASSERT_NO_FATAL_FAILURE(Drag(&dialog, dialog.img1, QPoint(220, 20), button, QPoint(-50, 30)));
  const QPoint dropped = ServerPos(&dialog);

  // The next left click lands on "No".
  dialog.Confirmed = 1;
  ASSERT_NO_FATAL_FAILURE(PointerTo(dialog.btn2->mapToGlobal(QPoint(50, 15))));
  Xdotool({QStringLiteral("click"), QStringLiteral("1")});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, WAIT_MS))
      << "the click after the " << Name(button) << " drag was lost";
  EXPECT_EQ(dialog.Confirmed, 0);
  EXPECT_EQ(ServerPos(&dialog), dropped);
}

// X buttons: 1 left (handed to the window manager), 2 middle, 3 right.
INSTANTIATE_TEST_SUITE_P(Buttons, WindowManagerTest, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int>& param) { return std::string(Name(param.param)); });

}  // namespace
}  // namespace servoprog::test
