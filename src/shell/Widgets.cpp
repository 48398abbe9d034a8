/*
 * Implements the window's small widgets. ImageBox renders its SVG resource into a pixmap cached at
 * the shown size and device scale, and turns mouse presses into signals. WindowDrag, an event
 * filter on picture handles, notes each press, then either hands the move to the window manager or
 * follows the button itself. SpinEdit mirrors a model spin edit: every model change runs Sync
 * under the MirrorGuard, and typed text reaches the model only through Commit. FileDialog reuses
 * one QFileDialog per owner and turns the stored "label|patterns" list into Qt name filters.
 */
#include "shell/Widgets.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QWindow>
#include <cmath>

namespace servoprog::shell {

// A replacement character after UTF-8 decoding means some byte was not valid UTF-8, so the whole
// text is reread as Latin-1, where each byte becomes one character.
QString FromCore(const std::string& text) {
  QString utf8 = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (!utf8.contains(QChar::ReplacementCharacter)) return utf8;
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// --- ImageBox ---

ImageBox::ImageBox(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

// Forgetting the natural size and the cache makes the next paint or AutoSize read the new picture.
void ImageBox::SetPicture(const QString& resourcePath, TFit fit) {
  picture_ = resourcePath;
  fit_ = fit;
  natural_ = QSize();
  cache_ = QPixmap();
  update();
}

void ImageBox::AutoSize() {
  // The SVG is parsed only while the natural size is unknown; with no picture or an unreadable one
  // the box keeps its size.
  if (natural_.isEmpty() && !picture_.isEmpty()) natural_ = QSvgRenderer(picture_).defaultSize();
  if (!natural_.isEmpty()) resize(natural_);
}

// The SVG is parsed again on every call; the cache is reused when its pixel size already matches.
// Example: a 40x20 picture at scale 1.5 needs 60x30 device pixels, and the pixmap's device pixel
// ratio makes it paint as 40x20 logical pixels. With no picture or an invalid one the old cache is
// returned unchanged.
const QPixmap& ImageBox::Rendered() {
  const qreal scale = devicePixelRatioF();
  if (picture_.isEmpty()) return cache_;
  QSvgRenderer renderer(picture_);
  if (!renderer.isValid()) return cache_;
  natural_ = renderer.defaultSize();
  const QSize logical = fit_ == ifStretch ? size() : natural_;
  const QSize device = (QSizeF(logical) * scale).toSize();
  if (!cache_.isNull() && cache_.size() == device) return cache_;
  QPixmap pixmap(device);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(device)));
  painter.end();
  pixmap.setDevicePixelRatio(scale);
  cache_ = pixmap;
  return cache_;
}

void ImageBox::paintEvent(QPaintEvent*) {
  if (picture_.isEmpty()) return;
  const qreal scale = devicePixelRatioF();
  const QSize logical = fit_ == ifStretch ? size() : natural_;
  // With ifNatural before the natural size is known, logical is empty, so Rendered runs and learns
  // it.
  if (cache_.isNull() || logical.isEmpty() || cache_.size() != (QSizeF(logical) * scale).toSize())
    Rendered();
  if (cache_.isNull()) return;
  QPainter painter(this);
  painter.drawPixmap(0, 0, cache_);
}

void ImageBox::mousePressEvent(QMouseEvent* event) {
  // A release counts as a Click only after a left press on this box and only inside its rectangle.
  pressed_ = event->button() == Qt::LeftButton;
  emit MouseDown(event->button());
}

void ImageBox::mouseReleaseEvent(QMouseEvent* event) {
  bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (click) emit Click();
}

void ImageBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit DblClick();
}

// --- WindowDrag ---

WindowDrag::WindowDrag(QWidget* window) : QObject(window), window_(window) {}

void WindowDrag::Watch(QWidget* handle) {
  handle->installEventFilter(this);
}

void WindowDrag::Begin(Qt::MouseButton button) {
  // A second Begin during a followed drag, or one with no button, is ignored.
  if (button_ != Qt::NoButton || button == Qt::NoButton) return;
  if (button == Qt::LeftButton) {
    QWindow* handle = window_->windowHandle();
    // When the window manager accepts the move, nothing is followed here.
    if (handle != nullptr && handle->startSystemMove()) return;
  }
  // Following needs the press position the filter noted; without a noted press the drag never
  // starts.
  if (pressNoted_) button_ = button;
}

bool WindowDrag::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* press = static_cast<QMouseEvent*>(event);
      // A second button pressed during a drag changes nothing.
      if (button_ == Qt::NoButton) {
        pressGlobal_ = press->globalPosition().toPoint();
        pressWindowPos_ = window_->pos();
        pressNoted_ = true;
      }
      break;
    }
    case QEvent::MouseMove: {
      if (button_ == Qt::NoButton) break;
      auto* move = static_cast<QMouseEvent*>(event);
      // The release went elsewhere (another window took the mouse): the
      // drag is over, and the window stays where it is.
      if (!(move->buttons() & button_)) {
        button_ = Qt::NoButton;
        break;
      }
      // New position is the window's position at the press plus the mouse's travel since: press at
      // (500,300) with the window at (100,100), mouse now at (520,310), window goes to (120,110).
      window_->move(pressWindowPos_ + move->globalPosition().toPoint() - pressGlobal_);
      break;
    }
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == button_) button_ = Qt::NoButton;
      // Once nothing is followed the noted press is forgotten, so a later Begin needs a fresh
      // press.
      if (button_ == Qt::NoButton) pressNoted_ = false;
      break;
    default:
      break;
  }
  // The filter only watches; every event still reaches the handle.
  return QObject::eventFilter(watched, event);
}

// --- CornerButton ---

CornerButton::CornerButton(const QString& text, int textPixelSize, int cornerRadius,
                           QWidget* parent)
    : QPushButton(text, parent), cornerRadius_(cornerRadius) {
  setProperty("cornerButton", true);
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(textPixelSize);
  font.setBold(true);
  setFont(font);
  setCheckable(false);
  setAutoDefault(false);
  setFocusPolicy(Qt::StrongFocus);
}

// --- SpinEdit ---

SpinEdit::SpinEdit(servoprog::SpinEdit& model, MirrorGuard& guard, char decimalSeparator,
                   QWidget* parent)
    : QAbstractSpinBox(parent), model_(model), guard_(guard), separator_(decimalSeparator) {
  setAlignment(Qt::AlignCenter);
  // With tracking off the model changes only at Commit, not on each keystroke.
  setKeyboardTracking(false);
  setAccelerated(false);
  // Each model change resyncs the widget for as long as subscription_ lives.
  subscription_ = model_.observers.Add([this] { Sync(); });
  Sync();
}

void SpinEdit::Sync() {
  // While held, stepBy and Commit do nothing, so the setText below cannot send the text back to
  // the model.
  MirrorGuard::Hold hold(guard_);
  shown_ = FromCore(model_.DisplayText(separator_));
  if (lineEdit()->text() != shown_) lineEdit()->setText(shown_);
  setEnabled(model_.Enabled());
  update();
}

void SpinEdit::stepBy(int steps) {
  if (guard_.Active() || steps == 0) return;
  // Each step is a separate model call: stepBy(-3) calls StepDown three times.
  for (int i = 0; i < std::abs(steps); ++i) steps > 0 ? model_.StepUp() : model_.StepDown();
  Sync();
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
  if (!model_.Enabled()) return StepNone;
  StepEnabled enabled = StepNone;
  // The arrows are enabled from the model's own bounds, so they grey out at Min and Max.
  if (model_.Value() < model_.Max()) enabled |= StepUpEnabled;
  if (model_.Value() > model_.Min()) enabled |= StepDownEnabled;
  return enabled;
}

QValidator::State SpinEdit::validate(QString& input, int&) const {
  // Digits with at most one separator, optionally followed by the unit.
  static const QRegularExpression partial(QStringLiteral("^\\s*\\d{0,3}([.,]\\d{0,6})?\\s*[S%]?\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
  // Never Acceptable, only Intermediate or Invalid: "12,5 %" may be typed, while a fourth integer
  // digit such as "1234" is refused.
  return partial.match(input).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void SpinEdit::focusOutEvent(QFocusEvent* event) {
  // The typed text is committed before the base class handles the focus loss.
  Commit();
  QAbstractSpinBox::focusOutEvent(event);
}

void SpinEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Commit();
    // Accepting the key keeps Return from reaching a parent such as a dialog's default button.
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    // Escape throws away the typing and shows the model's text again.
    Sync();
    event->accept();
    return;
  }
  QAbstractSpinBox::keyPressEvent(event);
}

void SpinEdit::Commit() {
  if (guard_.Active()) return;
  QString typed = lineEdit()->text();
  // Leaving the shown text as it is is no edit: the held value stays exact.
  if (typed == shown_) return;
  QString number = typed;
  number.remove(QRegularExpression(QStringLiteral("[^0-9.,]")));
  number.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  double value = number.toDouble(&ok);
  if (ok && std::isfinite(value)) model_.SetUserValue(value);
  // What the model kept (a typed 12 comes back as the maximum), or, for text
  // that is no number, the value as it was.
  Sync();
}

// --- FileDialog ---

FileDialog::FileDialog(TKind kind, const QString& filter, QWidget* parent)
    : QObject(parent), Filter(filter), kind_(kind), owner_(parent) {}

QFileDialog* FileDialog::Prepare(QWidget* owner) {
  static const QString shared = QStringLiteral("sharedFileDialog");
  // The dialog is found by object name among the owner's direct children, so each owner builds at
  // most one.
  auto* dialog = owner->findChild<QFileDialog*>(shared, Qt::FindDirectChildrenOnly);
  if (dialog == nullptr) {
    dialog = new QFileDialog(owner);
    dialog->setObjectName(shared);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
  }
  return dialog;
}

QStringList FileDialog::NameFilters(const QString& filter) {
  QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  // Labels and patterns come in pairs; a trailing label with no pattern is dropped. "*.a;*.b"
  // becomes "*.a *.b".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = parts[i + 1].split(QLatin1Char(';')).join(QLatin1Char(' '));
    // "Servo config file(*.svo)" already names its pattern as Qt expects.
    if (parts[i].endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
      out << parts[i];
    else
      out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return out;
}

void FileDialog::Choose(const QString& path) {
  // With no dialog showing, nothing happens.
  if (showing_ == nullptr) return;
  showing_->selectFile(path);
  // A reused dialog's name box keeps its text while it has the focus,
  // whatever selectFile says: the name goes there as typed.
  if (auto* name = showing_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    name->setText(path);
  QMetaObject::invokeMethod(showing_, "accept");
}

bool FileDialog::Execute() {
  // QPointer turns null if the dialog is destroyed during exec, which the check after exec relies
  // on.
  QPointer<QFileDialog> shown = Prepare(owner_);
  QFileDialog& dialog = *shown;
  dialog.setAcceptMode(kind_ == fdOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(kind_ == fdOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  QStringList filters = NameFilters(Filter);
  dialog.setNameFilters(filters);
  // FilterIndex is 1-based; an index outside the list leaves the dialog's current filter.
  if (FilterIndex >= 1 && FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[FilterIndex - 1]);
  // The name is used exactly as given: no default suffix.
  dialog.setDefaultSuffix(QString());
  // The folder last used stays; the name chosen last time does not (Qt
  // offers no call that empties the name box).
  if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->clear();
  // showing_ is set only around exec, so Choose and Showing see the dialog only while it waits for
  // an answer.
  showing_ = &dialog;
  const int answer = dialog.exec();
  showing_ = nullptr;
  // The window may have gone while the dialog was open, taking it along.
  if (shown.isNull() || answer != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return false;
  FileName = dialog.selectedFiles().first();
  int index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
  // A selected filter not in the list leaves FilterIndex unchanged.
  if (index >= 0) FilterIndex = index + 1;
  return true;
}

}  // namespace servoprog::shell
