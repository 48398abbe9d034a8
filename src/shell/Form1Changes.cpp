// The window's unsaved changes: the dots, Ctrl+Z after a Read, and the two
// optional questions before Read and Write.
#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>

#include "session/Session.h"
#include "shell/Form1.h"
#include "shell/UnsavedChanges.h"

namespace servoprog::shell {

void TForm1::BuildUnsavedChanges() {
  const std::vector<QWidget*> controls = {
      ckSoftStart, ckInv, ckNB, ckSSR, ckOLpro, ck1, rztrPPM, rztrAngle, rztrPWM, rztrDamping,
      rztrSensi, rztrNeutral, rztr3, rztr2, cbbLostPPM, edtL1Time, edtL1PWM, edtL2Time, edtL2PWM,
      edtL3Time, edtL3PWM};
  Marks = new ChangeMarks(session_->Pages, controls, [this] { return session_->ServoKind; }, this);
  Marks->setObjectName(QStringLiteral("Marks"));

  const EditSafety safety = EditSafety::Load(options_.SettingsFile);
  SettingsMenu = new QMenu(this);
  SettingsMenu->setObjectName(QStringLiteral("SettingsMenu"));
  SettingsMenu->setAccessibleName(QStringLiteral("Settings"));
  AskBeforeReadAction = SettingsMenu->addAction(QStringLiteral("Ask before Read discards edits"));
  AskBeforeReadAction->setCheckable(true);
  AskBeforeReadAction->setChecked(safety.AskBeforeRead);
  ShowChangesAction = SettingsMenu->addAction(QStringLiteral("Show the changes before writing"));
  ShowChangesAction->setCheckable(true);
  ShowChangesAction->setChecked(safety.ShowChangesBeforeWrite);
  HintsInLogAction = SettingsMenu->addAction(QStringLiteral("Put hints into the status log too"));
  HintsInLogAction->setCheckable(true);
  HintsInLogAction->setChecked(safety.HintsInLog);
  auto save = [this] {
    EditSafety now;
    now.AskBeforeRead = AskBeforeReadAction->isChecked();
    now.ShowChangesBeforeWrite = ShowChangesAction->isChecked();
    now.HintsInLog = HintsInLogAction->isChecked();
    now.Save(options_.SettingsFile);
  };
  connect(AskBeforeReadAction, &QAction::toggled, this, save);
  connect(ShowChangesAction, &QAction::toggled, this, save);
  connect(HintsInLogAction, &QAction::toggled, this, save);
  SettingsMenu->addSeparator();
  UndoReadAction = SettingsMenu->addAction(QStringLiteral("Bring back the edits the Read replaced"));
  UndoReadAction->setShortcut(QKeySequence::Undo);
  UndoReadAction->setShortcutContext(Qt::WindowShortcut);
  UndoReadAction->setEnabled(false);
  // On the window too, so its shortcut works while the menu is closed.
  addAction(UndoReadAction);
  connect(UndoReadAction, &QAction::triggered, Marks, &ChangeMarks::UndoRead);
  connect(Marks, &ChangeMarks::UndoAvailable, UndoReadAction, &QAction::setEnabled);

  // Left of the help button, in the header's empty right-hand corner.
  SettingsButton = new QToolButton(cxtbsht5);
  SettingsButton->setObjectName(QStringLiteral("SettingsButton"));
  SettingsButton->setGeometry(702, 84, 20, 20);
  SettingsButton->setText(QStringLiteral("\u2261"));
  SettingsButton->setToolTip(QStringLiteral("Settings: questions before Read and Write; Ctrl+Z after a Read"));
  SettingsButton->setAccessibleName(QStringLiteral("Settings"));
  SettingsButton->setPopupMode(QToolButton::InstantPopup);
  SettingsButton->setMenu(SettingsMenu);
  SettingsButton->setFocusPolicy(Qt::StrongFocus);
}

namespace {

// The accessible names of the controls named, as a list in words.
QString ControlNames(const TForm1& form, const std::vector<std::string>& names) {
  QStringList words;
  for (const std::string& name : names)
    if (auto* widget = form.findChild<QWidget*>(QString::fromStdString(name)))
      words << widget->accessibleName();
  return words.join(QStringLiteral(", "));
}

}  // namespace

bool TForm1::ConfirmRead() {
  if (!AskBeforeReadAction->isChecked()) return true;
  // A Read that stops before the controls (no adapter, a failed poll) logs
  // its error as ever, unasked.
  if (!session_->AdapterReady || session_->PollBusy || session_->Busy()) return true;
  const std::vector<std::string> edited = Marks->Changed(session_->ServoKind);
  if (edited.empty()) return true;
  const QString text =
      QStringLiteral("These controls hold edits that are not written to the servo: %1.\n\n"
                     "Read replaces them with the servo's values (Ctrl+Z brings them back). "
                     "Read anyway?")
          .arg(ControlNames(*this, edited));
  return QMessageBox::question(this, QStringLiteral("Program Software"), text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool TForm1::ConfirmWrite() {
  if (!ShowChangesAction->isChecked()) return true;
  // A Write that stops before sending (no adapter or servo, a failed poll)
  // logs its error as ever, unasked.
  if (!session_->AdapterReady || session_->ServoKind == skNone || session_->PollBusy ||
      session_->Busy())
    return true;
  auto changes = [this] {
    if (const auto known = session_->KnownBlock())
      return WriteChanges(*known, session_->Pages, session_->ServoKind);
    // The servo's block is not known (its read failed): the controls
    // changed since they were last read, written or loaded.
    QStringList names;
    for (const std::string& name : Marks->Changed(session_->ServoKind))
      if (auto* widget = findChild<QWidget*>(QString::fromStdString(name)))
        names << widget->accessibleName() + QStringLiteral(" (edited)");
    return names;
  };
  QPointer<TForm1> self(this);
  QStringList shown = changes();
  for (;;) {
    QPointer<WriteReviewDialog> dialog = new WriteReviewDialog(shown, this);
    const bool write = dialog->exec() == QDialog::Accepted;
    // Gone with the window if that closed meanwhile.
    delete dialog.data();
    if (self.isNull() || !write) return false;
    // The servo may have been read again (or swapped) while the list was
    // open: what is written is what was shown, or the list comes again.
    QStringList now = changes();
    if (now == shown) return true;
    shown = std::move(now);
  }
}

void TForm1::CommandEnded(TDeviceCommand kind, const Result& result) {
  if (kind == dcRead) Marks->SetKeepReplacedEdits(false);
  if (kind == dcWrite && result) {
    // The servo holds what was merged: that is the baseline now.
    Marks->SetBaseline(writing_, session_->ServoKind);
  }
}

}  // namespace servoprog::shell
