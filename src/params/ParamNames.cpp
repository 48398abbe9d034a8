#include "params/ParamNames.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace servoprog {

namespace {

// One named parameter: exactly one of the control pointers is set.
struct Entry {
  const char* name;
  TrackBar ParamPages::*track = nullptr;
  CheckBox ParamPages::*check = nullptr;
  SpinEdit ParamPages::*spin = nullptr;
  const char* unit = "";  // of a spin edit's value
  bool lostSignal = false;
};

const char* const LOST_WORDS[3] = {"release", "keep", "neutral"};

const std::vector<Entry>& Type3Entries() {
  static const std::vector<Entry> entries = {
      {"angle", &ParamPages::rztrAngle},
      {"neutral", &ParamPages::rztrNeutral},
      {"damping", &ParamPages::rztrDamping},
      {"pwm_power", &ParamPages::rztrPWM},
      {"sensitivity", &ParamPages::rztrSensi},
      {"ppm_range", &ParamPages::rztrPPM},
      {"soft_start", nullptr, &ParamPages::ckSoftStart},
      {"reverse", nullptr, &ParamPages::ckInv},
      {"narrow_band", nullptr, &ParamPages::ckNB},
      {"sanwa_ssr", nullptr, &ParamPages::ckSSR},
      {"lost_signal", nullptr, nullptr, nullptr, "", true},
      {"overload_protection", nullptr, &ParamPages::ckOLpro},
      {"level1_time", nullptr, nullptr, &ParamPages::edtL1Time, "seconds"},
      {"level1_pwm", nullptr, nullptr, &ParamPages::edtL1PWM, "percent"},
      {"level2_time", nullptr, nullptr, &ParamPages::edtL2Time, "seconds"},
      {"level2_pwm", nullptr, nullptr, &ParamPages::edtL2PWM, "percent"},
      {"level3_time", nullptr, nullptr, &ParamPages::edtL3Time, "seconds"},
      {"level3_pwm", nullptr, nullptr, &ParamPages::edtL3PWM, "percent"},
  };
  return entries;
}

const std::vector<Entry>& Type4Entries() {
  static const std::vector<Entry> entries = {
      {"pwm_power", &ParamPages::rztr3},
      {"protection_time", &ParamPages::rztr2},
      {"inversion", nullptr, &ParamPages::ck1},
  };
  return entries;
}

const std::vector<Entry>& EntriesOf(TServoKind kind) {
  static const std::vector<Entry> none;
  if (kind == skType3) return Type3Entries();
  if (kind == skType4) return Type4Entries();
  return none;
}

// Real values are shown in the shortest form of their single-precision value:
// the encoding takes a time in single precision first, and a decoded PWM level
// is a single-precision value, so this form, typed back, encodes by the formula
// as the held value does, and shows 15 x 0.102 as 1.53 rather than
// 1.5299999999999998.
std::string RealText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
  return std::string(buffer, result.ptr);
}

template <typename T>
bool ParseWhole(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end && !text.empty();
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

std::optional<std::string> SetTrack(TrackBar& track, const ParamPages& pages, const Entry& entry,
                                    const std::string& value) {
  std::string range = std::to_string(track.Min()) + ".." + std::to_string(track.Max());
  long long position = 0;
  if (!ParseWhole(value, position))
    return std::string(entry.name) + ": expected a whole number in " + range + ", got " +
           Quoted(value);
  if (position < track.Min() || position > track.Max())
    return std::string(entry.name) + ": " + value + " is out of range " + range;
  if (&track == &pages.rztrPPM && position != track.Position() &&
      (pages.ckNB.Checked() || pages.ckSSR.Checked()))
    return std::string(entry.name) +
           ": has no effect while narrow_band or sanwa_ssr is on; switch that off first";
  track.SetPosition(static_cast<int>(position));
  return std::nullopt;
}

std::optional<std::string> SetCheck(CheckBox& box, const ParamPages& pages, const Entry& entry,
                                    const std::string& value) {
  bool on;
  if (value == "on" || value == "1")
    on = true;
  else if (value == "off" || value == "0")
    on = false;
  else
    return std::string(entry.name) + ": expected on, off, 1 or 0, got " + Quoted(value);
  if (on != box.Checked() && !box.Enabled()) {
    const char* other = &box == &pages.ckSSR ? "narrow_band" : "sanwa_ssr";
    return std::string(entry.name) + ": cannot change while " + other + " is on; set " + other +
           "=off first";
  }
  box.SetChecked(on);
  return std::nullopt;
}

std::optional<std::string> SetSpin(SpinEdit& spin, const Entry& entry, const std::string& value) {
  std::string range = RealText(spin.Min()) + ".." + RealText(spin.Max()) + " " + entry.unit;
  double number = 0;
  const char* end = value.data() + value.size();
  auto result = std::from_chars(value.data(), end, number);
  if (value.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(number))
    return std::string(entry.name) + ": expected a number in " + range + ", got " + Quoted(value);
  if (number < spin.Min() || number > spin.Max())
    return std::string(entry.name) + ": " + value + " is out of range " + range;
  if (number != spin.Value() && !spin.Enabled())
    return std::string(entry.name) +
           ": cannot change while overload_protection is off; set overload_protection=on first";
  spin.SetUserValue(number);
  return std::nullopt;
}

std::optional<std::string> SetLost(ComboBox& combo, const std::string& value) {
  for (int i = 0; i < 3; ++i) {
    if (value == LOST_WORDS[i]) {
      combo.SetItemIndex(i);
      return std::nullopt;
    }
  }
  return "lost_signal: expected release, keep or neutral, got " + Quoted(value);
}

}  // namespace

std::string KindName(TServoKind kind) {
  switch (kind) {
    case skType2:
      return "type2";
    case skType3:
      return "type3";
    case skType4:
      return "type4";
    case skNone:
      break;
  }
  return "none";
}

std::optional<TServoKind> ParseKindName(const std::string& name) {
  for (TServoKind kind : {skNone, skType2, skType3, skType4})
    if (name == KindName(kind)) return kind;
  return std::nullopt;
}

std::vector<std::string> ParamNamesOf(TServoKind kind) {
  std::vector<std::string> names;
  for (const Entry& entry : EntriesOf(kind)) names.emplace_back(entry.name);
  return names;
}

std::vector<std::pair<std::string, ParamValue>> CurrentValues(const ParamPages& pages,
                                                              TServoKind kind) {
  std::vector<std::pair<std::string, ParamValue>> values;
  for (const Entry& entry : EntriesOf(kind)) {
    ParamValue value;
    if (entry.track)
      value = (pages.*entry.track).Position();
    else if (entry.check)
      value = (pages.*entry.check).Checked();
    else if (entry.spin)
      value = (pages.*entry.spin).Value();
    else {
      int index = pages.cbbLostPPM.ItemIndex();
      value = std::string(index >= 0 && index < 3 ? LOST_WORDS[index] : "");
    }
    values.emplace_back(entry.name, std::move(value));
  }
  return values;
}

std::string ValueText(const ParamValue& value) {
  if (auto* b = std::get_if<bool>(&value)) return *b ? "on" : "off";
  if (auto* i = std::get_if<int>(&value)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&value)) return RealText(*d);
  return std::get<std::string>(value);
}

std::optional<std::string> ApplySetting(ParamPages& pages, TServoKind kind, const std::string& name,
                                        const std::string& value) {
  for (const Entry& entry : EntriesOf(kind)) {
    if (name != entry.name) continue;
    if (entry.track) return SetTrack(pages.*entry.track, pages, entry, value);
    if (entry.check) return SetCheck(pages.*entry.check, pages, entry, value);
    if (entry.spin) return SetSpin(pages.*entry.spin, entry, value);
    return SetLost(pages.cbbLostPPM, value);
  }
  std::string known;
  for (const Entry& entry : EntriesOf(kind))
    known += (known.empty() ? "" : ", ") + std::string(entry.name);
  if (known.empty()) return "a " + KindName(kind) + " servo has no parameters to set";
  return "unknown parameter " + Quoted(name) + " for " + KindName(kind) + "; known: " + known;
}

}  // namespace servoprog
