// What the user changed in the parameter controls and has not written yet:
// a small dot left of every control whose state differs from the baseline
// (the state the last block read, written or loaded put there), the edits a
// Read replaced kept for one Ctrl+Z, the two optional safety questions, and
// the list of what a Write changes.
//
// States are compared, not blocks, so a value the decode clamped or rounded
// and nobody touched is never marked.
#pragma once

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "params/PagesState.h"
#include "params/ParamBlock.h"
#include "params/ParamPages.h"
#include "params/ServoKind.h"

class QAbstractButton;
class QListWidget;

namespace servoprog::shell {

// The dot left of a changed control: a few pixels, the look's accent colour.
class ChangeDot : public QWidget {
  Q_OBJECT
 public:
  static constexpr int SIZE = 6;
  explicit ChangeDot(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class ChangeMarks : public QObject {
  Q_OBJECT
 public:
  // `controls`: the window's widget of every control CaptureState names, by
  // that name (widgets not found get no dot). `kind` tells the kind of the
  // servo whose page a decode or a write is about. The baseline starts as
  // the controls are now.
  ChangeMarks(ParamPages& pages, const std::vector<QWidget*>& controls,
              std::function<TServoKind()> kind, QObject* parent);
  ~ChangeMarks() override;

  // The controls of `kind`'s page as `state` holds them are what the servo
  // holds now (a Write of that state succeeded); any kept Read's edits go.
  void SetBaseline(const PagesState& state, TServoKind kind);
  // The names of the controls that differ from the baseline now; only those
  // of `kind`'s page unless `kind` is skNone.
  std::vector<std::string> Changed(TServoKind kind = skNone) const;

  // While on, a decode that replaces edits keeps them for UndoRead (the Read
  // button's own Read); any other decode drops what was kept.
  void SetKeepReplacedEdits(bool keep) { keepReplaced_ = keep; }
  bool CanUndoRead() const { return replaced_.has_value(); }
  // Puts back the edits the last Read replaced, once.
  void UndoRead();

  // The dot of control `name`, or nullptr.
  ChangeDot* Dot(const std::string& name) const;
  // Shows a dot at every changed control and hides the others.
  void Refresh();

 signals:
  // Whether UndoRead has something to put back.
  void UndoAvailable(bool available);

 protected:
  // Ctrl+Z in a spin edit with nothing of its own to undo reaches UndoRead.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Marked {
    std::string name;
    QWidget* control;
    ChangeDot* dot;
  };
  void DecodeBegins();
  void DecodeEnds();
  void SetReplaced(std::optional<PagesState> state);

  ParamPages& pages_;
  std::function<TServoKind()> kind_;
  std::vector<Marked> marked_;
  std::vector<Subscription> subscriptions_;
  PagesState baseline_;
  PagesState beforeDecode_;
  std::optional<PagesState> replaced_;
  bool keepReplaced_ = false;
};

// The optional questions and where hints go, all off unless the user turned them on; kept
// in the settings group "Window".
struct EditSafety {
  // Read asks before it replaces edited controls.
  bool AskBeforeRead = false;
  // Write first shows what it changes.
  bool ShowChangesBeforeWrite = false;
  // Hints go into the status log too, not only under it.
  bool HintsInLog = false;

  // From `settingsFile` (an INI file), or the user's settings when empty.
  static EditSafety Load(const QString& settingsFile);
  void Save(const QString& settingsFile) const;
};

// What writing the controls over `servo` changes, a line per parameter with
// the values as the window shows them ("pwm_power: 78.4 % -> 70.6 %"), then
// the bytes no parameter shows. Empty when nothing changes.
QStringList WriteChanges(const ParamBlock& servo, const ParamPages& pages, TServoKind kind);

// Lists what a Write changes; Write accepts, Cancel (or Escape) rejects.
class WriteReviewDialog : public QDialog {
  Q_OBJECT
 public:
  WriteReviewDialog(const QStringList& changes, QWidget* parent);
  QListWidget* List = nullptr;
  QAbstractButton* WriteButton = nullptr;
  QAbstractButton* CancelButton = nullptr;
};

}  // namespace servoprog::shell
