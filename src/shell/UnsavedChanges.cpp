/*
 * Marks the controls that differ from a baseline, keeps edits a decode overwrote so they can be
 * undone, stores three window options, and lists what a Write would change. ChangeMarks captures
 * the pages' state as its baseline, places a ChangeDot beside each control it can find, and calls
 * Refresh whenever a control's observers fire. DecodeBegins and DecodeEnds bracket a decode: the
 * baseline moves to the decoded page, and the overwritten edits are kept for UndoRead.
 * WriteChanges compares the servo's block with that block merged with the controls, which
 * WriteReviewDialog then lists.
 */
#include "shell/UnsavedChanges.h"

#include <QAbstractSpinBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "params/ParamDiff.h"
#include "params/ParamNames.h"

namespace servoprog::shell {

namespace {

// The accent colour of the look: outlines and group captions.
const QColor ACCENT(0x01, 0x9F, 0xE9);

const QString CHANGED_DESCRIPTION = QStringLiteral("Changed since the last read, write or load");

// The controls of the type-4 page; every other control is on the type-3 page.
bool OnPageOf(const std::string& name, TServoKind kind) {
  // Any name not listed here belongs to type 3. Under skNone neither test holds, so no control is
  // on that page.
  const bool type4 = name == "ck1" || name == "rztr2" || name == "rztr3";
  return (kind == skType4 && type4) || (kind == skType3 && !type4);
}

}  // namespace

ChangeDot::ChangeDot(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ChangeDot"));
  setFixedSize(SIZE, SIZE);
  // Clicks pass through the dot to what lies beneath it. The dot stays hidden until Refresh marks
  // its control.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
}

void ChangeDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(ACCENT);
  // Inset by half a pixel so the antialiased edge stays inside the widget.
  painter.drawEllipse(QRectF(0.5, 0.5, SIZE - 1.0, SIZE - 1.0));
}

ChangeMarks::ChangeMarks(ParamPages& pages, const std::vector<QWidget*>& controls,
                         std::function<TServoKind()> kind, QObject* parent)
    : QObject(parent), pages_(pages), kind_(std::move(kind)), baseline_(CaptureState(pages)) {
  // Controls are matched by object name against the captured names. A name with no widget, or a
  // widget with no parent, gets no dot and is never marked.
  for (const ControlState& state : baseline_) {
    const QString name = QString::fromStdString(state.Name);
    auto found = std::find_if(controls.begin(), controls.end(), [&name](QWidget* widget) {
      return widget != nullptr && widget->objectName() == name;
    });
    if (found == controls.end() || (*found)->parentWidget() == nullptr) continue;
    QWidget* control = *found;
    // The dot is a sibling of its control, so the control's geometry gives its place in the same
    // coordinates.
    auto* dot = new ChangeDot(control->parentWidget());
    dot->setObjectName(QStringLiteral("ChangeDot_") + name);
    dot->setAccessibleName(CHANGED_DESCRIPTION + QStringLiteral(": ") +
                           (control->accessibleName().isEmpty() ? name : control->accessibleName()));
    marked_.push_back({state.Name, control, dot});
    // A spin edit typed back to the very number it held forgets its decoded
    // byte without a change of value, which its observers never hear of.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(control)) {
      connect(spin, &QAbstractSpinBox::editingFinished, this, &ChangeMarks::Refresh);
      // Lets Undo inside a spin box reach eventFilter.
      spin->installEventFilter(this);
    }
  }
  auto refresh = [this] { Refresh(); };
  for (TrackBar* track : {&pages.rztrPPM, &pages.rztrAngle, &pages.rztrPWM, &pages.rztrDamping,
                          &pages.rztrSensi, &pages.rztrNeutral, &pages.rztr3, &pages.rztr2})
    subscriptions_.push_back(track->observers.Add(refresh));
  for (CheckBox* box :
       {&pages.ckSoftStart, &pages.ckInv, &pages.ckNB, &pages.ckSSR, &pages.ckOLpro, &pages.ck1})
    subscriptions_.push_back(box->observers.Add(refresh));
  subscriptions_.push_back(pages.cbbLostPPM.observers.Add(refresh));
  for (SpinEdit* edit : pages.ProtectionEdits())
    subscriptions_.push_back(edit->observers.Add(refresh));
  subscriptions_.push_back(pages.decodeBegins.Add([this] { DecodeBegins(); }));
  subscriptions_.push_back(pages.decodeEnds.Add([this] { DecodeEnds(); }));
}

ChangeMarks::~ChangeMarks() = default;

void ChangeMarks::DecodeBegins() {
  beforeDecode_ = CaptureState(pages_);
}

void ChangeMarks::DecodeEnds() {
  const PagesState after = CaptureState(pages_);
  // When the captured sizes differ, nothing is updated: the baseline, the undo and the dots stay
  // as they were.
  if (beforeDecode_.size() != after.size() || baseline_.size() != after.size()) return;
  // Edits the decode replaced: controls the user had changed that now hold
  // something else.
  bool replacedEdits = false;
  if (keepReplaced_) {
    // An edit is replaced when the user changed it (baseline → before) and the decode changed it
    // again (before → after). Example: angle baseline 90, edited to 100, decoded to 95, so the 100
    // is kept for undo.
    const auto edited = ChangedControls(baseline_, beforeDecode_);
    for (const std::string& name : ChangedControls(beforeDecode_, after))
      if (std::find(edited.begin(), edited.end(), name) != edited.end()) replacedEdits = true;
  }
  // The decoded page is what the servo or the file holds now; the other
  // page's controls were not touched and keep their baseline.
  const TServoKind kind = kind_ ? kind_() : skNone;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (OnPageOf(after[i].Name, kind) || !(after[i] == beforeDecode_[i])) baseline_[i] = after[i];
  SetReplaced(replacedEdits ? std::optional<PagesState>(beforeDecode_) : std::nullopt);
  Refresh();
}

void ChangeMarks::SetBaseline(const PagesState& state, TServoKind kind) {
  // Only the controls on the page of `kind` take the new state. Any pending undo is dropped.
  if (state.size() != baseline_.size()) return;
  for (std::size_t i = 0; i < state.size(); ++i)
    if (OnPageOf(state[i].Name, kind)) baseline_[i] = state[i];
  SetReplaced(std::nullopt);
  Refresh();
}

std::vector<std::string> ChangeMarks::Changed(TServoKind kind) const {
  std::vector<std::string> changed = ChangedControls(baseline_, CaptureState(pages_));
  // Under skNone, changes on both pages are returned.
  if (kind != skNone)
    std::erase_if(changed, [kind](const std::string& name) { return !OnPageOf(name, kind); });
  return changed;
}

void ChangeMarks::UndoRead() {
  if (!replaced_) return;
  // The edits are taken out, and the undo cleared, before restoring, so UndoAvailable(false) is
  // sent first.
  const PagesState edits = std::move(*replaced_);
  SetReplaced(std::nullopt);
  RestoreState(pages_, edits);
  Refresh();
}

void ChangeMarks::SetReplaced(std::optional<PagesState> state) {
  const bool had = replaced_.has_value();
  replaced_ = std::move(state);
  // The signal is sent only when availability flips, not on every replacement.
  if (had != replaced_.has_value()) emit UndoAvailable(replaced_.has_value());
}

// A linear search; it returns null for a name that got no dot.
ChangeDot* ChangeMarks::Dot(const std::string& name) const {
  for (const Marked& m : marked_)
    if (m.name == name) return m.dot;
  return nullptr;
}

void ChangeMarks::Refresh() {
  const std::vector<std::string> changed = ChangedControls(baseline_, CaptureState(pages_));
  for (const Marked& m : marked_) {
    const bool marked = std::find(changed.begin(), changed.end(), m.name) != changed.end();
    // Just left of the control, centred on its height.
    const QRect at = m.control->geometry();
    // The dot sits three pixels left of the control, centred on its height and nudged down by one.
    m.dot->move(at.left() - ChangeDot::SIZE - 3, at.center().y() - ChangeDot::SIZE / 2 + 1);
    // Stays hidden while its control is hidden within its parent, even when changed.
    m.dot->setVisible(marked && m.control->isVisibleTo(m.control->parentWidget()));
    if (marked)
      m.dot->raise();
    const QString description = marked ? CHANGED_DESCRIPTION : QString();
    // The description is set only when it differs.
    if (m.control->accessibleDescription() != description)
      m.control->setAccessibleDescription(description);
  }
}

bool ChangeMarks::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && replaced_) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* spin = qobject_cast<QAbstractSpinBox*>(watched);
    QLineEdit* edit = spin != nullptr ? spin->findChild<QLineEdit*>() : nullptr;
    // Undo restores the decode's victims only when the spin box's own line edit has nothing to
    // undo; returning true stops the key there.
    if (key->matches(QKeySequence::Undo) && (edit == nullptr || !edit->isUndoAvailable())) {
      UndoRead();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

// --- the settings ---

namespace {

std::unique_ptr<QSettings> OpenSettings(const QString& file) {
  // An empty name uses the application's default settings store; anything else is an INI file at
  // that path.
  if (file.isEmpty()) return std::make_unique<QSettings>();
  return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

const QString ASK_KEY = QStringLiteral("Window/AskBeforeReadDiscardsEdits");
const QString SHOW_KEY = QStringLiteral("Window/ShowChangesBeforeWriting");
const QString HINTS_KEY = QStringLiteral("Window/HintsInTheLog");

}  // namespace

EditSafety EditSafety::Load(const QString& settingsFile) {
  auto settings = OpenSettings(settingsFile);
  EditSafety safety;
  // Each option is off unless it was saved.
  safety.AskBeforeRead = settings->value(ASK_KEY, false).toBool();
  safety.ShowChangesBeforeWrite = settings->value(SHOW_KEY, false).toBool();
  safety.HintsInLog = settings->value(HINTS_KEY, false).toBool();
  return safety;
}

void EditSafety::Save(const QString& settingsFile) const {
  auto settings = OpenSettings(settingsFile);
  settings->setValue(ASK_KEY, AskBeforeRead);
  settings->setValue(SHOW_KEY, ShowChangesBeforeWrite);
  settings->setValue(HINTS_KEY, HintsInLog);
}

// --- what a Write changes ---

QStringList WriteChanges(const ParamBlock& servo, const ParamPages& pages, TServoKind kind) {
  // The servo's block overwritten by the controls, as a Write would send it.
  ParamBlock merged = servo;
  pages.Collect(merged, kind);
  // Scratch pages keep the display of both sides apart from the real controls.
  ParamPages before(pages.DecimalSeparator()), after(pages.DecimalSeparator());
  before.Show(servo, kind);
  after.Show(merged, kind);
  std::map<std::string, std::pair<std::string, std::string>> shown;
  for (const auto& [name, text] : ShownValues(before, kind)) shown[name].first = text;
  for (const auto& [name, text] : ShownValues(after, kind)) shown[name].second = text;
  QStringList lines;
  for (const ParamChange& change : DiffBlocks(servo, merged, kind)) {
    auto texts = shown.find(change.Name);
    // The raw change text is used for byte changes, for names not shown, and where both sides
    // display the same text, which would hide the difference.
    if (change.Byte || texts == shown.end() || texts->second.first == texts->second.second) {
      lines << QString::fromStdString(ChangeText(change));
      continue;
    }
    lines << QString::fromStdString(change.Name + ": " + texts->second.first + " -> " +
                                    texts->second.second);
  }
  return lines;
}

WriteReviewDialog::WriteReviewDialog(const QStringList& changes, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("WriteReviewDialog"));
  setWindowTitle(QStringLiteral("Write these changes?"));
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(changes.isEmpty()
                                 ? QStringLiteral("Writing changes none of the servo's parameters.")
                                 : QStringLiteral("Writing changes these parameters of the servo:"),
                             this);
  heading->setObjectName(QStringLiteral("WriteReviewHeading"));
  layout->addWidget(heading);
  List = new QListWidget(this);
  List->setObjectName(QStringLiteral("WriteReviewList"));
  List->setAccessibleName(QStringLiteral("Changes the write makes"));
  List->addItems(changes);
  List->setVisible(!changes.isEmpty());
  if (List->count() > 0) List->setCurrentRow(0);
  heading->setBuddy(List);
  layout->addWidget(List);
  auto* buttons = new QDialogButtonBox(this);
  WriteButton = buttons->addButton(QStringLiteral("&Write"), QDialogButtonBox::AcceptRole);
  CancelButton = buttons->addButton(QDialogButtonBox::Cancel);
  WriteButton->setObjectName(QStringLiteral("WriteReviewWrite"));
  CancelButton->setObjectName(QStringLiteral("WriteReviewCancel"));
  // Write is the default button, so Enter writes and Escape cancels.
  if (auto* write = qobject_cast<QPushButton*>(WriteButton)) write->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // With nothing to list, the list is hidden and the dialog is made shorter.
  resize(420, changes.isEmpty() ? 110 : 280);
}

}  // namespace servoprog::shell
