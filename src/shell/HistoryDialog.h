// The history of the servo plugged in, in the window: the blocks kept of it,
// newest first, with when they were read, the firmware and what changed;
// the selected one compared with the controls, loaded into them, or written
// back to the servo and read back.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <optional>
#include <vector>

#include "session/History.h"
#include "session/WriteOperation.h"

namespace servoprog::shell {

class TForm1;

class HistoryDialog : public QDialog {
  Q_OBJECT
 public:
  HistoryDialog(TForm1& form, History& history);

  QLabel* ServoLine;
  // One row per entry, newest first: time, firmware, what changed.
  QTreeWidget* Entries;
  // The selected entry against the controls, by parameter name and unit.
  QPlainTextEdit* Differences;
  QPushButton* LoadButton;
  QPushButton* RestoreButton;
  QPushButton* CloseButton;
  // What the last Load or Restore came to.
  QLabel* Verdict;

  // Reads the history again for the servo identified now.
  void Refresh();
  // The entry of the selected row, if any.
  const HistoryEntry* Selected() const;
  void LoadClick();
  void RestoreClick();

 private:
  void ShowDifferences();
  void UpdateButtons();
  void Say(const QString& text);
  void RestoreEnded(const Result& result);

  TForm1& form_;
  History& history_;
  std::optional<HistoryServo> servo_;  // entries oldest first, as kept
  bool restoring_ = false;
  WriteOutcome outcome_;
};

}  // namespace servoprog::shell
