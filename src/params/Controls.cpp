#include "params/Controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace servoprog {

Observers::Id Observers::Add(std::function<void()> observer) {
  Id id = next_++;
  list_.emplace_back(id, std::move(observer));
  return id;
}

void Observers::Remove(Id id) {
  std::erase_if(list_, [id](const auto& entry) { return entry.first == id; });
}

void Observers::Notify() const {
  // A copy, so that an observer may add or remove observers while being told.
  auto list = list_;
  for (const auto& entry : list) entry.second();
}

TrackBar::TrackBar(int min, int max, int position, bool visible)
    : min_(min), max_(max), position_(std::clamp(position, min, max)), visible_(visible) {}

void TrackBar::SetPosition(int position) {
  position = std::clamp(position, min_, max_);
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
  if (itemIndex_ < 0 || itemIndex_ >= static_cast<int>(items_.size())) return {};
  return items_[static_cast<std::size_t>(itemIndex_)];
}

void ComboBox::SetItemIndex(int index) {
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

void SpinEdit::SetValue(double value) {
  // Compared bit for bit: a value equal to the held one changes nothing, any
  // other value (however close) is held as given.
  if (value == value_ && std::signbit(value) == std::signbit(value_)) return;
  value_ = value;
  observers.Notify();
}

void SpinEdit::SetUserValue(double value) {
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
  std::size_t end = format.find_first_not_of("0#.,");
  std::string number = format.substr(0, end);
  std::string literal = end == std::string::npos ? std::string() : format.substr(end);
  int decimals = 0;
  if (auto dot = number.find('.'); dot != std::string::npos)
    decimals =
        static_cast<int>(std::count(number.begin() + static_cast<long>(dot), number.end(), '0'));
  return FormatFixed(value, decimals, decimalSeparator) + literal;
}

}  // namespace servoprog
