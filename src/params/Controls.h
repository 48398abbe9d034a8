// Qt-free parameter controls. Each control holds the state a widget would hold
// and raises two kinds of notification on a real change of that state:
//  - its rule handler (OnChange / OnClick), which the parameter pages bind to
//    their editing rules;
//  - any number of observers, through which a front end mirrors the model.
// Observers are told first, then the rule runs; an observer reads the
// control's current state rather than a value passed along, so nested changes
// made by a rule are always shown in their final state.
//
// How a widget mirrors a control, both ways:
//  - Model to widget. The widget subscribes with `observers.Add` and keeps the
//    returned Subscription as a member, so a destroyed widget leaves no
//    observer behind. Its observer copies the control's whole state into the
//    widget while a MirrorGuard::Hold is alive (or with the widget's signals
//    blocked); the same copy runs once when the widget is built. Whatever the
//    widget signals during that copy is not a user edit and never reaches the
//    model, so a model update cannot feed back.
//  - Widget to model. Only user edits go back, each through its entry point:
//    a drag through TrackBar::SetPosition, a click through
//    CheckBox::SetChecked, a choice through ComboBox::SetItemIndex, a typed
//    value through SpinEdit::SetUserValue, a spin button through
//    SpinEdit::StepUp / StepDown. A slot does nothing while the guard is
//    active. The model then notifies every control it changed, the edited one
//    included, so the widget ends up showing what the model kept (a typed 12
//    comes back as the maximum 10.5).
//  - Spin edits. The widget shows SpinEdit::DisplayText, not a text of its own
//    value, and never writes its own value into the model: that value is
//    rounded to the widget's decimals (and kept in its range), while the model
//    holds the exact one and the byte it was decoded from, so a decoded
//    1.428 s shows as "1.4 S" yet encodes back to the byte it came from. Every
//    SetUserValue call is a real edit and holds the value given, even one that
//    shows as the current text (typing 1.4 over a held 1.428 holds 1.4), and
//    forgets the decoded byte even when the number typed is the one held.
//    Leaving the shown text as it is, or typing the very same text again, is
//    no edit: the front end calls SetUserValue only when the user's text
//    differs from the shown text, as a spin box reports a change only then.
//    Spin buttons step from the held value through StepUp / StepDown, not
//    through the widget's own stepping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace servoprog {

namespace detail {
class ObserverList;
}

// One observer kept on a control's list for as long as this handle lives.
// Move-only. Destroying it, Reset or moving another handle into it removes the
// observer and frees its closure (an observer removed while a notification
// runs is not called again, and is freed when that notification ends). Safe
// when the control is gone already.
class Subscription {
 public:
  // Holds no observer.
  Subscription() = default;
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  // Removes the observer now; afterwards Connected() is false. Does nothing
  // when no observer is held or its control is gone.
  void Reset();
  // True while the observer is on the list of a control that still exists.
  bool Connected() const;

 private:
  friend class Observers;
  Subscription(std::weak_ptr<detail::ObserverList> list, std::uint64_t id);

  std::weak_ptr<detail::ObserverList> list_;
  std::uint64_t id_ = 0;
};

// The observers of one control. Not copyable: observers refer to their
// control, so a copy of the control would not be what they observe.
class Observers {
 public:
  Observers();
  Observers(const Observers&) = delete;
  Observers& operator=(const Observers&) = delete;

  // Adds an observer and returns the handle that keeps it: it is told on
  // every notification until the handle ends. Observers are told in the order
  // added; one added during a notification is first told on the next.
  [[nodiscard]] Subscription Add(std::function<void()> observer);
  // Tells every observer. An observer may add observers and end its own or
  // another's subscription; it must not destroy the control it observes.
  void Notify() const;

 private:
  std::shared_ptr<detail::ObserverList> list_;
};

// Tells a front end's change slots that the model is writing into the
// widgets, so that the widgets' change signals raised by those writes are not
// taken for user edits. One guard can serve a whole window: everything runs
// on one thread, model-to-widget writes happen only while a Hold is alive,
// and a user edit never arrives while one is.
class MirrorGuard {
 public:
  // Marks the guard active for its lifetime; holds may nest.
  class Hold {
   public:
    explicit Hold(MirrorGuard& guard) : guard_(guard) { ++guard_.depth_; }
    ~Hold() { --guard_.depth_; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    MirrorGuard& guard_;
  };

  // True while at least one Hold on this guard is alive.
  bool Active() const { return depth_ > 0; }

 private:
  int depth_ = 0;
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

  // A decode: holds exactly `value`, neither rounded to the display format nor
  // brought into range, and remembers `byte`, the block byte it stands for.
  // The encoder writes that byte back for as long as the value is the one
  // decoded: a value the byte decodes to need not encode to that byte again
  // (byte 83 is 8.466 s, and 8.466 s encodes to 82). Replaces any byte held
  // before, even when `value` is the number already held.
  void SetDecoded(double value, std::uint8_t byte);
  // The byte the held value was decoded from; empty once any other value
  // arrived through SetValue, SetUserValue or the steps, whatever its number.
  std::optional<std::uint8_t> DecodedByte() const { return decodedByte_; }

  // A program step: holds exactly `value`, neither rounded to the display
  // format nor brought into range. Not a user-edit entry point; the value has
  // no block byte, so any decoded byte is forgotten.
  void SetValue(double value);
  // The user's typed value, always a real edit: holds `value` brought into
  // [Min, Max], even when it shows as the current display text, and forgets
  // any decoded byte, even when the number is the one held. A value that is
  // not a number is ignored and leaves the held value and byte unchanged.
  void SetUserValue(double value);
  // The spin buttons: one increment up or down from the held value, kept
  // within [Min, Max]; at the bound the held value stays unchanged. Either is
  // an edit and forgets the decoded byte.
  void StepUp();
  void StepDown();

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // The text a widget shows: the held value as the display format shows it,
  // with `decimalSeparator`. Leaves the held value as it is.
  std::string DisplayText(char decimalSeparator = '.') const;

  Observers observers;

 private:
  // Holds `value`; observers run when it differs from the held one.
  void Hold(double value);

  double min_;
  double max_;
  double value_;
  std::optional<std::uint8_t> decodedByte_;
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
