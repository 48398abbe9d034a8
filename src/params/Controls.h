// Qt-free parameter controls. Each control holds the state a widget would hold
// and raises two kinds of notification on a real change of that state:
//  - its rule handler (OnChange / OnClick), which the parameter pages bind to
//    their editing rules;
//  - any number of observers, through which a front end mirrors the model.
// Observers are told first, then the rule runs; an observer reads the
// control's current state rather than a value passed along, so nested changes
// made by a rule are always shown in their final state.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace servoprog {

// A list of observers of one control.
class Observers {
 public:
  using Id = std::size_t;
  // Adds an observer; the returned id removes it again.
  Id Add(std::function<void()> observer);
  void Remove(Id id);
  void Notify() const;

 private:
  std::vector<std::pair<Id, std::function<void()>>> list_;
  Id next_ = 1;
};

// A horizontal track bar with whole-number positions.
class TrackBar {
 public:
  TrackBar(int min, int max, int position, bool visible = true);

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  // Moves to `position` brought into [Min, Max]. Observers and OnChange run only
  // when the position really changes; the same position raises nothing. The
  // user's drags and program steps go through here alike.
  void SetPosition(int position);

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

  std::function<void()> OnChange;
  Observers observers;

 private:
  int min_;
  int max_;
  int position_;
  bool visible_;
};

// A two-state check box.
class CheckBox {
 public:
  explicit CheckBox(std::string caption, bool checked = false, bool enabled = true);

  const std::string& Caption() const { return caption_; }
  bool Checked() const { return checked_; }
  // Changes the check state; on a real change observers and then OnClick run,
  // whether the user clicked or a program step set it. Works when disabled too:
  // only the user is kept from changing a disabled box (a front-end matter).
  void SetChecked(bool checked);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  std::function<void()> OnClick;
  Observers observers;

 private:
  std::string caption_;
  bool checked_;
  bool enabled_;
};

// A list-only combo box.
class ComboBox {
 public:
  ComboBox(std::vector<std::string> items, int itemIndex);

  const std::vector<std::string>& Items() const { return items_; }
  int ItemIndex() const { return itemIndex_; }
  // The text of the selected item, empty when none is selected.
  std::string Text() const;
  // Selects item `index`; an index outside [-1, item count) is ignored and
  // leaves the selection unchanged. Observers run on a real change.
  void SetItemIndex(int index);

  Observers observers;

 private:
  std::vector<std::string> items_;
  int itemIndex_;
};

// A spin edit holding a real value, shown through a display format such as
// "0.0 S" (digits with one decimal, then a literal unit).
class SpinEdit {
 public:
  SpinEdit(double min, double max, double value, double increment, std::string displayFormat,
           bool enabled);

  double Min() const { return min_; }
  double Max() const { return max_; }
  double Increment() const { return increment_; }
  const std::string& DisplayFormat() const { return displayFormat_; }
  double Value() const { return value_; }

  // Holds exactly `value`, neither rounded to the display format nor brought
  // into range: a decoded value must encode back to the byte it came from.
  void SetValue(double value);
  // The user's typed value: brought into [Min, Max] first. A value that is
  // not a number is ignored.
  void SetUserValue(double value);
  // The spin buttons: one increment up or down, kept within [Min, Max].
  void StepUp();
  void StepDown();

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // The value as the display format shows it, with `decimalSeparator`.
  std::string DisplayText(char decimalSeparator = '.') const;

  Observers observers;

 private:
  double min_;
  double max_;
  double value_;
  double increment_;
  std::string displayFormat_;
  bool enabled_;
};

// A text label.
class Label {
 public:
  explicit Label(std::string caption, bool visible = true);

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);

  Observers observers;

 private:
  std::string caption_;
  bool visible_;
};

// Formats `value` by a display format of the form "0.0<literal text>": the
// number with as many decimals as the format has zeros after its '.', rounded
// to the nearest, followed by the literal text. `decimalSeparator` replaces '.'.
std::string FormatFloat(const std::string& format, double value, char decimalSeparator = '.');

// `value` in fixed notation with `decimals` decimal places and `decimalSeparator`.
std::string FormatFixed(double value, int decimals, char decimalSeparator = '.');

}  // namespace servoprog
