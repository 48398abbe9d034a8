// The window's own small widgets, where Qt has no ready equivalent of a
// control the window needs: a picture box, a spin edit that shows the model's
// text, the rounded command buttons, a page control without tab row, and the
// non-visual pieces (file dialog, image list, style book, named brush).
#pragma once

#include <QAbstractSpinBox>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>
#include <QWidget>
#include <functional>
#include <memory>

#include "params/Controls.h"

namespace servoprog::shell {

// A picture box: draws a picture (SVG from the resources) at its natural size
// or stretched to the box, or nothing when it has none. Its mouse events are
// signals, so the window binds handlers by name as for any control.
class ImageBox : public QWidget {
  Q_OBJECT
 public:
  enum TFit { ifNatural, ifStretch };
  explicit ImageBox(QWidget* parent = nullptr);

  // An empty path: no picture (the box draws nothing).
  void SetPicture(const QString& resourcePath, TFit fit = ifNatural);
  const QString& Picture() const { return picture_; }
  // Takes the picture's own size, as an auto-sized picture box does.
  void AutoSize();

 signals:
  void MouseDown(Qt::MouseButton button);
  void Click();
  void DblClick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // The picture drawn once at the size and scale it is shown at; a box that
  // is never shown never reads its picture.
  const QPixmap& Rendered();

  QString picture_;
  TFit fit_ = ifNatural;
  QSize natural_;
  QPixmap cache_;
  bool pressed_ = false;
};

// Moves a borderless window while a mouse button is held on one of its
// pictures. The left button hands the move to the window manager, as a
// title bar would; a window manager ends a move it was handed only when the
// left button is released, so a drag with any other button (or where the
// platform cannot move windows itself) is followed here, and it ends when
// that same button is released.
class WindowDrag : public QObject {
  Q_OBJECT
 public:
  explicit WindowDrag(QWidget* window);
  // Presses on `handle` may start a drag: their position is noted.
  void Watch(QWidget* handle);
  // Starts the drag that the press of `button` on a watched picture asks for.
  void Begin(Qt::MouseButton button);
  // The button of the drag followed here, or Qt::NoButton when none is.
  Qt::MouseButton Following() const { return button_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  QPoint pressGlobal_;
  QPoint pressWindowPos_;
  bool pressNoted_ = false;
  Qt::MouseButton button_ = Qt::NoButton;
};

// A rounded command button of the command column.
class CornerButton : public QPushButton {
  Q_OBJECT
 public:
  CornerButton(const QString& text, int textPixelSize, int cornerRadius, QWidget* parent);
  int CornerRadius() const { return cornerRadius_; }

 private:
  int cornerRadius_;
};

// A page control whose tab row is hidden: the program alone picks the page.
class PageControl : public QStackedWidget {
  Q_OBJECT
 public:
  using QStackedWidget::QStackedWidget;
  // Hiding the tab row makes the sheets fill the control.
  void HideTabs() { tabsHidden_ = true; }
  bool TabsHidden() const { return tabsHidden_; }

 private:
  bool tabsHidden_ = false;
};

// A spin edit mirroring a model SpinEdit: it shows the model's display text
// (the held value is never rounded by the widget), its spin buttons step the
// model, and a typed text that differs from the shown one becomes the user's
// value. Nothing reaches the model while `guard` is active.
class SpinEdit : public QAbstractSpinBox {
  Q_OBJECT
 public:
  SpinEdit(servoprog::SpinEdit& model, MirrorGuard& guard, char decimalSeparator, QWidget* parent);

  // Copies the model's whole state into the widget (under the guard).
  void Sync();
  // The text shown now.
  QString Text() const { return text(); }

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;
  // Takes the text being typed as the user's value, as Return or leaving the
  // edit does; nothing when the shown text was left as it is.
  void Commit();

 protected:
  StepEnabled stepEnabled() const override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  servoprog::SpinEdit& model_;
  MirrorGuard& guard_;
  char separator_;
  QString shown_;
  Subscription subscription_;
};

// The open and save dialogs: a filter list as stored ("Text(*.x)|*.x|..."), a
// 1-based filter index and the chosen name. Execute shows the dialog modally.
// All of one window's dialogs share one QFileDialog, built once and kept:
// Qt takes longer than a frame to build one, and a dialog opened during a
// firmware update must not hold the window that long.
class FileDialog : public QObject {
  Q_OBJECT
 public:
  enum TKind { fdOpen, fdSave };
  FileDialog(TKind kind, const QString& filter, QWidget* parent);

  QString Filter;
  int FilterIndex = 1;
  QString FileName;

  // True when the user chose a file (FileName holds it), false on cancel.
  bool Execute();
  // The dialog while Execute runs, else nullptr (tests answer it).
  QFileDialog* Showing() const { return showing_; }
  // Answers the dialog showing with `path`, as a user typing it into the
  // name box and pressing Enter would (programs and tests, not the user).
  void Choose(const QString& path);

  // Builds the dialog the FileDialogs of `owner` share, unless it is built:
  // done by the window at a moment nothing waits for, else on first use.
  static QFileDialog* Prepare(QWidget* owner);

  // "Text(*.x)|*.x|Other(*.y)|*.y" as Qt name filters "Text(*.x) (*.x)".
  static QStringList NameFilters(const QString& filter);

 private:
  TKind kind_;
  QWidget* owner_;
  QFileDialog* showing_ = nullptr;
};

// A list of icons nobody shows, kept for completeness of the layout.
class ImageList : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  QList<QIcon> Images;
};

// A style sheet that scenes of the window take their looks from.
class StyleBook : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  QString Sheet;
};

// A named brush of a scene; nothing paints with it.
class NamedBrush : public QObject {
  Q_OBJECT
 public:
  NamedBrush(const QString& name, const QColor& colour, QObject* parent)
      : QObject(parent), Name(name), Colour(colour) {}
  QString Name;
  QColor Colour;
};

// A UTF-8 text of the core as Qt text; bytes that are not UTF-8 (a servo's
// name is single-byte text) are taken as Latin-1, so nothing is lost.
QString FromCore(const std::string& text);

}  // namespace servoprog::shell
