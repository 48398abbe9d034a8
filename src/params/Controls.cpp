/*
 * Holds the state of simple controls (track bar, check box, combo box, spin edit, label) and
 * notifies subscribers when a shown property really changes. Each control's Observers shares its
 * list, through shared_ptr, with the Subscription handles it gives out. A Subscription keeps only
 * a weak_ptr and an id, so it may outlive the control, and ending it removes its entry. Setters
 * return early on unchanged values; TrackBar and CheckBox run their OnChange or OnClick callback
 * after the observers. FormatFloat renders a display pattern as fixed-point text.
 */
#include "params/Controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace servoprog {

namespace detail {

// Held by shared_ptr so a Notify snapshot keeps it alive; `removed` stops calls to it after its
// subscription ends.
struct ObserverEntry {
  std::uint64_t id;
  std::function<void()> call;
  bool removed = false;
};

class ObserverList {
 public:
  std::vector<std::shared_ptr<ObserverEntry>> entries;
  // Ids start at 1, so id 0 never names an entry.
  std::uint64_t next = 1;

  void Remove(std::uint64_t id) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [id](const auto& entry) { return entry->id == id; });
    if (found == entries.end()) return;
    // Marked as well, in case a notification in progress still holds it.
    (*found)->removed = true;
    entries.erase(found);
  }

  bool Contains(std::uint64_t id) const {
    return std::any_of(entries.begin(), entries.end(),
                       [id](const auto& entry) { return entry->id == id; });
  }
};

}  // namespace detail

Subscription::Subscription(std::weak_ptr<detail::ObserverList> list, std::uint64_t id)
    : list_(std::move(list)), id_(id) {}

// The moved-from handle gets id 0, so its destructor's Remove(0) matches nothing.
Subscription::Subscription(Subscription&& other) noexcept
    : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // First drops the observer this handle already owned.
    Reset();
    list_ = std::move(other.list_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Subscription::~Subscription() {
  Reset();
}

void Subscription::Reset() {
  // If the Observers is gone the lock fails and there is nothing to remove.
  if (auto list = list_.lock()) list->Remove(id_);
  list_.reset();
  id_ = 0;
}

// False after Reset, after being moved from, or once the list is gone.
bool Subscription::Connected() const {
  auto list = list_.lock();
  return list && list->Contains(id_);
}

Observers::Observers() : list_(std::make_shared<detail::ObserverList>()) {}

Subscription Observers::Add(std::function<void()> observer) {
  std::uint64_t id = list_->next++;
  list_->entries.push_back(
      std::make_shared<detail::ObserverEntry>(detail::ObserverEntry{id, std::move(observer)}));
  return Subscription(list_, id);
}

void Observers::Notify() const {
  // A snapshot: an observer added meanwhile waits for the next notification,
  // and one whose subscription ends meanwhile stays alive until this one is
  // over (it may be the observer running), but is not called any more.
  auto snapshot = list_->entries;
  for (const auto& entry : snapshot)
    if (!entry->removed) entry->call();
}

TrackBar::TrackBar(int min, int max, int position, bool visible)
    : min_(min), max_(max), position_(std::clamp(position, min, max)), visible_(visible) {}

void TrackBar::SetPosition(int position) {
  position = std::clamp(position, min_, max_);
  // Clamped before comparing, so setting 150 on a 0..100 bar already at 100 notifies no one.
  if (position == position_) return;
  position_ = position;
  observers.Notify();
  if (OnChange) OnChange();
}

void TrackBar::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  observers.Notify();
}

CheckBox::CheckBox(std::string caption, bool checked, bool enabled)
    : caption_(std::move(caption)), checked_(checked), enabled_(enabled) {}

void CheckBox::SetChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  observers.Notify();
  if (OnClick) OnClick();
}

void CheckBox::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  observers.Notify();
}

ComboBox::ComboBox(std::vector<std::string> items, int itemIndex)
    : items_(std::move(items)), itemIndex_(itemIndex) {}

std::string ComboBox::Text() const {
  // An index outside the items, including -1, reads as empty text.
  if (itemIndex_ < 0 || itemIndex_ >= static_cast<int>(items_.size())) return {};
  return items_[static_cast<std::size_t>(itemIndex_)];
}

void ComboBox::SetItemIndex(int index) {
  // -1 selects nothing; any other out-of-range index is ignored.
  if (index < -1 || index >= static_cast<int>(items_.size())) return;
  if (index == itemIndex_) return;
  itemIndex_ = index;
  observers.Notify();
}

SpinEdit::SpinEdit(double min, double max, double value, double increment,
                   std::string displayFormat, bool enabled)
    : min_(min),
      max_(max),
      value_(value),
      increment_(increment),
      displayFormat_(std::move(displayFormat)),
      enabled_(enabled) {}

// The byte is stored even when the value is unchanged, in which case no one is notified.
void SpinEdit::SetDecoded(double value, std::uint8_t byte) {
  decodedByte_ = byte;
  Hold(value);
}

void SpinEdit::SetValue(double value) {
  // A value set directly carries no decoded byte.
  decodedByte_.reset();
  Hold(value);
}

void SpinEdit::Hold(double value) {
  // Compared bit for bit: a value equal to the held one shows nothing new,
  // any other value (however close) is held as given.
  if (value == value_ && std::signbit(value) == std::signbit(value_)) return;
  value_ = value;
  observers.Notify();
}

void SpinEdit::SetUserValue(double value) {
  // NaN is ignored. With min 0, max 10 and an increment of 1, StepUp from 9.5 clamps to 10.
  if (std::isnan(value)) return;
  SetValue(std::clamp(value, min_, max_));
}

void SpinEdit::StepUp() {
  SetUserValue(value_ + increment_);
}

void SpinEdit::StepDown() {
  SetUserValue(value_ - increment_);
}

void SpinEdit::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  observers.Notify();
}

std::string SpinEdit::DisplayText(char decimalSeparator) const {
  return FormatFloat(displayFormat_, value_, decimalSeparator);
}

Label::Label(std::string caption, bool visible) : caption_(std::move(caption)), visible_(visible) {}

void Label::SetCaption(std::string caption) {
  if (caption == caption_) return;
  caption_ = std::move(caption);
  observers.Notify();
}

void Label::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  observers.Notify();
}

std::string FormatFixed(double value, int decimals, char decimalSeparator) {
  char buffer[64];
  // Rounds with printf; -0.001 with 2 decimals gives "-0.00".
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  if (text == "-0" || text.rfind("-0.", 0) == 0) {
    // A value that rounds to zero shows no sign.
    if (text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  }
  if (auto dot = text.find('.'); dot != std::string::npos) text[dot] = decimalSeparator;
  return text;
}

std::string FormatFloat(const std::string& format, double value, char decimalSeparator) {
  // The pattern's leading run of 0 # . , characters is the number; the rest is appended as literal
  // text.
  std::size_t end = format.find_first_not_of("0#.,");
  std::string number = format.substr(0, end);
  std::string literal = end == std::string::npos ? std::string() : format.substr(end);
  int decimals = 0;
  // Counts the zeros after the point: "0.00 V" with 1.5 gives "1.50 V", while "0.0#" gives one
  // decimal.
  if (auto dot = number.find('.'); dot != std::string::npos)
    decimals =
        static_cast<int>(std::count(number.begin() + static_cast<long>(dot), number.end(), '0'));
  return FormatFixed(value, decimals, decimalSeparator) + literal;
}

}  // namespace servoprog
