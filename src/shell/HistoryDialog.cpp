/*
 * Shows the kept history of the servo identified now, and lets the user compare one entry with the
 * controls, load it into them, or write it back to the servo. Refresh finds the servo's folder in
 * the History listing and fills Entries newest first. Each row carries its index into
 * servo_->Entries, and Selected maps the current row back through that index. Every change of
 * selection recomputes the differences and the buttons. Restore asks through the shared TForm2,
 * then starts a write whose end reaches RestoreEnded; restoring_ disables both actions until then.
 */
#include "shell/HistoryDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QVBoxLayout>
#include <map>
#include <string>
#include <utility>

#include "params/ParamDiff.h"
#include "params/ParamNames.h"
#include "session/Session.h"
#include "shell/Form1.h"

namespace servoprog::shell {

namespace {

// What the window shows for every parameter of `block`, by name.
std::map<std::string, std::string> ShownByName(const ParamBlock& block, TServoKind kind,
                                               char separator) {
  // Shows the block on scratch pages rather than the window's controls, so the controls stay as
  // they are; a name that ShownValues yields twice keeps its last text.
  ParamPages pages(separator);
  pages.Show(block, kind);
  std::map<std::string, std::string> shown;
  for (auto& [name, text] : ShownValues(pages, kind)) shown[name] = text;
  return shown;
}

// "angle: 21 → 120" in the window's units; a byte no parameter shows as its
// values ("byte 90: 0x00 -> 0x7F").
QString ChangeLine(const ParamChange& change, const std::map<std::string, std::string>& from,
                   const std::map<std::string, std::string>& to) {
  const auto before = from.find(change.Name);
  const auto after = to.find(change.Name);
  // Falls back to the plain change text for a byte no parameter owns, or for a name either side
  // does not show; otherwise both sides are in the units the controls use.
  if (change.Byte || before == from.end() || after == to.end()) return FromCore(ChangeText(change));
  return FromCore(change.Name) + QStringLiteral(": ") + FromCore(before->second) +
         QStringLiteral(" \u2192 ") + FromCore(after->second);
}

QString EntryName(const HistoryEntry& entry) {
  return QStringLiteral("entry ") + FromCore(entry.Id);
}

}  // namespace

// Only builds the widgets: the list stays empty until the first Refresh.
HistoryDialog::HistoryDialog(TForm1& form, History& history)
    : QDialog(&form), form_(form), history_(history) {
  setObjectName(QStringLiteral("HistoryDialog"));
  setWindowTitle(QStringLiteral("Servo history"));
  setAccessibleName(QStringLiteral("Servo history"));
  resize(640, 480);

  ServoLine = new QLabel(this);
  ServoLine->setObjectName(QStringLiteral("ServoLine"));
  ServoLine->setWordWrap(true);
  ServoLine->setAccessibleName(QStringLiteral("Servo"));

  // The "&" gives Alt+K, and setBuddy sends that focus to Entries; the other captions work the
  // same way.
  auto* entriesCaption = new QLabel(QStringLiteral("&Kept settings, newest first:"), this);
  Entries = new QTreeWidget(this);
  Entries->setObjectName(QStringLiteral("HistoryEntries"));
  Entries->setAccessibleName(QStringLiteral("Kept settings, newest first"));
  Entries->setColumnCount(3);
  Entries->setHeaderLabels(
      {QStringLiteral("Time (UTC)"), QStringLiteral("Firmware"), QStringLiteral("What changed")});
  Entries->setRootIsDecorated(false);
  Entries->setUniformRowHeights(true);
  Entries->setAllColumnsShowFocus(true);
  Entries->setSelectionMode(QAbstractItemView::SingleSelection);
  // Only the first two columns are sized to their contents (in Refresh), so "What changed" takes
  // the rest of the width.
  Entries->header()->setStretchLastSection(true);
  entriesCaption->setBuddy(Entries);

  auto* differencesCaption =
      new QLabel(QStringLiteral("&Differences from the controls (controls \u2192 entry):"), this);
  Differences = new QPlainTextEdit(this);
  Differences->setObjectName(QStringLiteral("HistoryDifferences"));
  Differences->setAccessibleName(QStringLiteral("Differences from the controls"));
  Differences->setReadOnly(true);
  Differences->setTabChangesFocus(true);
  Differences->setFocusPolicy(Qt::StrongFocus);
  differencesCaption->setBuddy(Differences);

  Verdict = new QLabel(this);
  Verdict->setObjectName(QStringLiteral("HistoryVerdict"));
  Verdict->setWordWrap(true);
  Verdict->setAccessibleName(QStringLiteral("Result"));
  Verdict->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  LoadButton = new QPushButton(QStringLiteral("&Load"), this);
  LoadButton->setObjectName(QStringLiteral("HistoryLoad"));
  LoadButton->setAccessibleName(QStringLiteral("Load into the controls"));
  LoadButton->setToolTip(
      QStringLiteral("Put the entry's settings into the controls; Write then sends them"));
  RestoreButton = new QPushButton(QStringLiteral("&Restore"), this);
  RestoreButton->setObjectName(QStringLiteral("HistoryRestore"));
  RestoreButton->setAccessibleName(QStringLiteral("Restore to the servo"));
  RestoreButton->setToolTip(
      QStringLiteral("Write the entry's settings to the servo and read them back"));
  CloseButton = new QPushButton(QStringLiteral("&Close"), this);
  CloseButton->setObjectName(QStringLiteral("HistoryClose"));
  CloseButton->setAccessibleName(QStringLiteral("Close"));
  // With autoDefault off and no default button, Enter never presses Load or Restore by itself.
  for (QPushButton* button : {LoadButton, RestoreButton, CloseButton}) {
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
  }

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ServoLine);
  layout->addWidget(entriesCaption);
  // Stretch factors 3 and 2 share the spare height between the list and the differences in that
  // ratio.
  layout->addWidget(Entries, 3);
  layout->addWidget(differencesCaption);
  layout->addWidget(Differences, 2);
  layout->addWidget(Verdict);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(LoadButton);
  buttons->addWidget(RestoreButton);
  buttons->addStretch(1);
  buttons->addWidget(CloseButton);
  layout->addLayout(buttons);
  setTabOrder(Entries, Differences);
  setTabOrder(Differences, LoadButton);
  setTabOrder(LoadButton, RestoreButton);
  setTabOrder(RestoreButton, CloseButton);

  // This also fires from clear() and setCurrentItem() inside Refresh; Selected() returns null
  // until servo_ and the rows match again.
  connect(Entries, &QTreeWidget::currentItemChanged, this, [this] {
    ShowDifferences();
    UpdateButtons();
  });
  connect(LoadButton, &QPushButton::clicked, this, &HistoryDialog::LoadClick);
  connect(RestoreButton, &QPushButton::clicked, this, &HistoryDialog::RestoreClick);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
}

void HistoryDialog::Refresh() {
  // Taken before servo_.reset() and clear(), after which Selected() can only return null.
  const std::string previous = Selected() != nullptr ? Selected()->Id : std::string();
  servo_.reset();
  Entries->clear();
  const Session& session = form_.session();
  const ServoInfo now = session.Servo();
  // What was read last is written on the recorder's thread: let it land first.
  form_.FinishHistory();
  const HistoryListing listing = history_.List();
  if (now.Kind == skNone) {
    ServoLine->setText(QStringLiteral("No servo identified: plug one in to see its history."));
  } else {
    const std::string folder = HistoryFolderName(now);
    // Matches the servo by folder name. When none matches, servo_ stays empty and the line says
    // nothing is kept; when several match, the last one wins.
    for (const HistoryServo& each : listing.Servos)
      if (each.Folder.filename().string() == folder) servo_ = each;
    QString line = FromCore(KindName(now.Kind)) + QStringLiteral(" servo \u201C") +
                   FromCore(now.Name) + QStringLiteral("\u201D, made ") + FromCore(now.Date);
    if (!servo_) line += QStringLiteral(": nothing kept yet.");
    ServoLine->setText(line);
  }
  // Appended to whichever line was set above, so a partly read history still shows what it could.
  if (!listing.Problem.empty())
    ServoLine->setText(ServoLine->text() +
                       QStringLiteral("\nThe history could not be read in full: ") +
                       FromCore(listing.Problem));
  QTreeWidgetItem* reselect = nullptr;
  if (servo_) {
    const auto& entries = servo_->Entries;
    // Counts i from size-1 down to 0 and skips an empty list; servo_ keeps entries oldest first,
    // so the rows come out newest first.
    for (std::size_t i = entries.size(); i-- > 0;) {
      const HistoryEntry& entry = entries[i];
      QString what;
      if (!entry.Problem.empty()) {
        what = QStringLiteral("damaged: ") + FromCore(entry.Problem);
      } else if (auto changed = HistoryChangedNames(*servo_, i)) {
        QStringList names;
        for (const auto& name : *changed) names << FromCore(name);
        what = names.isEmpty() ? QStringLiteral("firmware only") : names.join(QStringLiteral(", "));
      } else {
        what = QStringLiteral("first kept");
      }
      auto* item = new QTreeWidgetItem(
          Entries, {FromCore(HistoryTimeText(entry.Time)),
                    entry.Firmware.empty() ? QStringLiteral("unknown") : FromCore(entry.Firmware),
                    what});
      // The index travels with the row, so Selected() does not depend on row order.
      item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(i)));
      item->setToolTip(2, what);
      if (entry.Id == previous) reselect = item;
    }
  }
  for (int column = 0; column < 2; ++column) Entries->resizeColumnToContents(column);
  // Without the previous entry, the top row (the newest) is chosen; with no rows, topLevelItem(0)
  // is null and nothing is current.
  Entries->setCurrentItem(reselect != nullptr ? reselect : Entries->topLevelItem(0));
  ShowDifferences();
  UpdateButtons();
}

// The pointer is into servo_ and holds only until the next Refresh resets it. An index beyond the
// list gives null instead of reading past it.
const HistoryEntry* HistoryDialog::Selected() const {
  const QTreeWidgetItem* item = Entries->currentItem();
  if (item == nullptr || !servo_) return nullptr;
  const auto index = static_cast<std::size_t>(item->data(0, Qt::UserRole).toULongLong());
  return index < servo_->Entries.size() ? &servo_->Entries[index] : nullptr;
}

void HistoryDialog::ShowDifferences() {
  const HistoryEntry* entry = Selected();
  const Session& session = form_.session();
  if (entry == nullptr) {
    Differences->setPlainText(QString());
    return;
  }
  if (!entry->Problem.empty()) {
    Differences->setPlainText(QStringLiteral("This entry is damaged and cannot be used: ") +
                              FromCore(entry->Problem));
    return;
  }
  const TServoKind kind = servo_->Servo.Kind;
  // Blocks of another kind are not compared, because DiffBlocks and the pages both work per kind.
  if (session.ServoKind != kind) {
    Differences->setPlainText(QStringLiteral("The servo plugged in is not of this kind."));
    return;
  }
  // The block the controls would write: merged into the servo's block as
  // last known, as Write merges them into the block it reads; while that is
  // not known, into the entry's, so that only the controls are compared.
  ParamBlock controls = session.KnownBlock().value_or(entry->Block);
  session.Pages.Collect(controls, kind);
  // The order (controls, entry) matches the caption "controls → entry".
  const auto changes = DiffBlocks(controls, entry->Block, kind);
  if (changes.empty()) {
    Differences->setPlainText(QStringLiteral("The controls hold this entry's settings."));
    return;
  }
  // Both sides use the window's decimal separator, so the numbers read as they do in the controls.
  const char separator = session.Pages.DecimalSeparator();
  const auto from = ShownByName(controls, kind, separator);
  const auto to = ShownByName(entry->Block, kind, separator);
  QStringList lines;
  for (const ParamChange& change : changes) lines << ChangeLine(change, from, to);
  Differences->setPlainText(lines.join(QLatin1Char('\n')));
}

void HistoryDialog::UpdateButtons() {
  const HistoryEntry* entry = Selected();
  // Both actions stay off with no row, on a damaged entry, and while a restore runs.
  const bool usable = entry != nullptr && entry->Problem.empty() && !restoring_;
  LoadButton->setEnabled(usable);
  RestoreButton->setEnabled(usable);
}

// The text also becomes the accessible description, so it is announced, and it goes to the main
// window's hint line.
void HistoryDialog::Say(const QString& text) {
  Verdict->setText(text);
  Verdict->setAccessibleDescription(text);
  form_.ShowHint(text);
}

void HistoryDialog::LoadClick() {
  const HistoryEntry* entry = Selected();
  // The same conditions as UpdateButtons, so a call while the button is disabled does nothing.
  if (entry == nullptr || !entry->Problem.empty() || restoring_) return;
  Session& session = form_.session();
  const TServoKind kind = servo_->Servo.Kind;
  if (session.ServoKind != kind) {
    Say(EntryName(*entry) + QStringLiteral(" was read from a ") + FromCore(KindName(kind)) +
        QStringLiteral(" servo; the servo plugged in is ") +
        FromCore(KindName(session.ServoKind)) + QStringLiteral(". Nothing was loaded."));
    return;
  }
  // The controls are left alone while a command runs.
  if (form_.CommandRunning()) {
    Say(QStringLiteral("A command is running; load again when it has ended."));
    return;
  }
  const Result loaded = session.LoadBlock(entry->Block);
  if (!loaded) {
    Say(QStringLiteral("Not loaded: ") + FromCore(loaded.Reason));
    return;
  }
  Say(QStringLiteral("Loaded ") + EntryName(*entry) +
      QStringLiteral(" into the controls; Write sends it to the servo."));
  // The controls now hold the loaded block, so the comparison is redone against them.
  ShowDifferences();
}

void HistoryDialog::RestoreClick() {
  const HistoryEntry* selected = Selected();
  if (selected == nullptr || !selected->Problem.empty() || restoring_) return;
  // A copy, because ShowModal runs an event loop: a Refresh during it would reset servo_ and leave
  // `selected` pointing at nothing. The kind is read now for the same reason.
  const HistoryEntry entry = *selected;
  const TServoKind kind = servo_->Servo.Kind;
  // QPointer turns null if the shared dialog, or this one (self), is deleted while the question is
  // open. Both are checked after ShowModal, before any member is touched.
  QPointer<TForm2> question(form_.Form2);
  if (question.isNull()) return;
  QPointer<HistoryDialog> self(this);
  question->SetMessage(QStringLiteral("Write the settings kept at ") +
                       FromCore(HistoryTimeText(entry.Time)) +
                       QStringLiteral(" to the servo and read them back?"));
  // An earlier answer never counts for this question.
  question->Confirmed = 0;
  question->ShowModal();
  if (self.isNull()) return;
  // Closing the question without either button leaves Confirmed at 0, which counts as No.
  if (question.isNull() || question->Confirmed != 1) {
    Say(QStringLiteral("Not restored; nothing was sent to the servo."));
    return;
  }
  // Set before the operation starts, so the buttons are disabled and the guards above ignore
  // repeated clicks until RestoreEnded.
  restoring_ = true;
  UpdateButtons();
  Say(QStringLiteral("Restoring ") + EntryName(entry) + QStringLiteral("\u2026"));
  const bool started = form_.StartOperation(
      WriteFrom(form_.session(), WriteSource::FromBlock(entry.Block, kind, "entry " + entry.Id),
                WriteOptions{false, {}, true}, outcome_),
      [this](const Result& result) { RestoreEnded(result); });
  // The operation was refused, so the dialog goes back to idle at once; RestoreEnded will not
  // come.
  if (!started) {
    restoring_ = false;
    UpdateButtons();
    Say(QStringLiteral("Not restored: a command is running; try again when it has ended."));
  }
}

// outcome_ says why it failed. BadSource picks "Not restored" (nothing usable was sent) over
// "Restore failed", and any read-back differences are listed after the reason as sent → read back.
void HistoryDialog::RestoreEnded(const Result& result) {
  restoring_ = false;
  if (result) {
    Say(QStringLiteral("Restored: the servo reads back the entry's settings."));
  } else {
    QString text = (outcome_.BadSource ? QStringLiteral("Not restored: ")
                                       : QStringLiteral("Restore failed: ")) +
                   FromCore(result.Reason);
    if (!outcome_.ReadBackDifferences.empty()) {
      QStringList names;
      for (const ParamChange& change : outcome_.ReadBackDifferences)
        names << FromCore(ChangeText(change));
      text += QStringLiteral(" (sent \u2192 read back: ") + names.join(QStringLiteral("; ")) +
              QStringLiteral(")");
    }
    Say(text);
  }
  // The read-back is kept as an entry of its own.
  Refresh();
}

}  // namespace servoprog::shell
