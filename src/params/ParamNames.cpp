/*
 * Binds parameter names to the controls of the type-3 and type-4 pages, and reads and writes those
 * controls through the names. CurrentValues and ShownValues walk one kind's entry list in order,
 * giving typed values or the text the window shows. ApplySetting finds the entry by name and hands
 * the text to a setter for that control kind. The setter parses it, refuses what the page would
 * not allow, and then calls the control's user entry point so its rules run. Track bars take
 * either a position or a shown label text, found by replaying each label rule on a scratch
 * ParamPages, and an unknown name may get a suggestion from a swap-aware edit distance.
 */
#include "params/ParamNames.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace servoprog {

namespace {

// One named parameter: exactly one of the control pointers is set.
struct Entry {
  const char* name;
  // An entry with none of the three pointers, lost_signal, stands for cbbLostPPM.
  TrackBar ParamPages::*track = nullptr;
  CheckBox ParamPages::*check = nullptr;
  SpinEdit ParamPages::*spin = nullptr;
  const char* unit = "";  // of a spin edit's value
  bool lostSignal = false;
};

// Index i is the cbbLostPPM item index i.
const char* const LOST_WORDS[3] = {"release", "keep", "neutral"};

const std::vector<Entry>& Type3Entries() {
  // The order here is the order of ParamNamesOf, CurrentValues, ShownValues and the known-names
  // list in errors.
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
  // skType2 and skNone get this empty list: no names, no values, and every ApplySetting fails.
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
  // The whole text must be the number: from_chars takes no leading space or '+', and trailing text
  // fails the ptr check.
  return result.ec == std::errc() && result.ptr == end && !text.empty();
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// A track bar with a value label, and the rule that writes the label.
struct TrackLabel {
  TrackBar ParamPages::*track;
  Label ParamPages::*label;
  void (ParamPages::*rule)();
};

// Each track bar's value label and the rule that writes it; TrackTexts replays the rule to learn
// every label text.
const TrackLabel TRACK_LABELS[] = {
    {&ParamPages::rztrAngle, &ParamPages::lbl2, &ParamPages::rztrAngleChange},
    {&ParamPages::rztrNeutral, &ParamPages::lbl6, &ParamPages::rztrNeutralChange},
    {&ParamPages::rztrDamping, &ParamPages::lbl4, &ParamPages::rztrDampingChange},
    {&ParamPages::rztrPWM, &ParamPages::lbl3, &ParamPages::rztrPWMChange},
    {&ParamPages::rztrSensi, &ParamPages::lbl5, &ParamPages::rztrSensiChange},
    {&ParamPages::rztrPPM, &ParamPages::lbl1, &ParamPages::rztrPPMChange},
    {&ParamPages::rztr3, &ParamPages::lbl13, &ParamPages::rztr3Change},
    {&ParamPages::rztr2, &ParamPages::lbl12, &ParamPages::rztr2Change},
};

const TrackLabel& LabelOf(TrackBar ParamPages::*track) {
  for (const TrackLabel& each : TRACK_LABELS)
    if (each.track == track) return each;
  return TRACK_LABELS[0];  // every track entry is listed above
}

// A label's value: the caption after its name ("PWM Power: 78.4 %" gives "78.4 %").
std::string AfterName(const std::string& caption) {
  // No colon gives the whole caption; a colon followed only by spaces gives an empty value.
  std::size_t at = caption.find(':');
  if (at == std::string::npos) return caption;
  std::size_t begin = caption.find_first_not_of(' ', at + 1);
  return begin == std::string::npos ? std::string() : caption.substr(begin);
}

// The label value the rule writes for each position of the track bar, from
// pages of their own so the caller's controls stay as they are (the type-4
// labels keep their design-time captions until their track bar first moves).
std::vector<std::string> TrackTexts(const Entry& entry, char separator) {
  const TrackLabel& shown = LabelOf(entry.track);
  ParamPages scratch(separator);
  TrackBar& track = scratch.*shown.track;
  std::vector<std::string> texts;
  for (int position = track.Min(); position <= track.Max(); ++position) {
    track.SetPosition(position);
    (scratch.*shown.rule)();
    texts.push_back(AfterName((scratch.*shown.label).Caption()));
  }
  return texts;
}

// Lower case without spaces, underscores and hyphens: "Ultra High" and
// "ultra_high" compare equal.
std::string Folded(const std::string& text) {
  std::string folded;
  for (char c : text)
    if (c != ' ' && c != '_' && c != '-')
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// A number followed by a unit ("78.4 %", "5.0s"); the unit folded, empty when
// there is none. `separator` is accepted as the decimal point too.
bool SplitNumber(std::string text, char separator, double& number, std::string& unit) {
  // A typed "5,0 s" with separator ',' reads as 5.0 with unit "s".
  if (separator != '.') std::replace(text.begin(), text.end(), separator, '.');
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, number);
  // A ptr at the start means no digits were read; from_chars accepts "inf" and "nan", which the
  // finiteness check refuses.
  if (result.ec != std::errc() || result.ptr == text.data() || !std::isfinite(number)) return false;
  unit = Folded(std::string(result.ptr, end));
  return true;
}

// A value as the window shows it, for a track bar: a word or range the label
// shows, or a number with the label's unit, which goes to the position whose
// shown number is nearest (the first of equally near ones). -1 when `value`
// is neither.
int ShownPosition(const TrackBar& track, const Entry& entry, const std::string& value,
                  char separator, bool& moved) {
  const std::vector<std::string> texts = TrackTexts(entry, separator);
  moved = false;
  // A word or range the label shows is matched first, ignoring case, spaces, underscores and
  // hyphens.
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (Folded(texts[i]) == Folded(value)) return track.Min() + static_cast<int>(i);
  double typed = 0;
  std::string unit;
  // The typed value takes only '.' as its decimal point, and a number without a unit is refused
  // here; SetTrack has already taken a bare whole number as a position.
  if (!SplitNumber(value, '.', typed, unit) || unit.empty()) return -1;
  int best = -1;
  double bestDistance = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    double shown = 0;
    std::string shownUnit;
    // A single shown text that is not a number in the same unit makes the whole bar refuse numeric
    // input.
    if (!SplitNumber(texts[i], separator, shown, shownUnit) || shownUnit != unit) return -1;
    double distance = std::fabs(shown - typed);
    // Strict < keeps the first of equally near positions. Example: with shown "1.0 s" and "1.5 s",
    // typed "1.2s" gives distances 0.2 and 0.3, so the first is taken and moved is set.
    if (best < 0 || distance < bestDistance) {
      best = static_cast<int>(i);
      bestDistance = distance;
    }
  }
  if (best < 0) return -1;
  // Anything beyond rounding noise counts as moved, so the caller can report which shown value was
  // taken.
  moved = bestDistance > 1e-9;
  return track.Min() + best;
}

std::optional<std::string> SetTrack(TrackBar& track, const ParamPages& pages, const Entry& entry,
                                    const std::string& value, std::string* moved) {
  std::string range = std::to_string(track.Min()) + ".." + std::to_string(track.Max());
  long long position = 0;
  // Text that is a whole number is always a position, even on a bar whose labels show numbers. A
  // number too large for long long fails here and is then refused as a shown value.
  if (!ParseWhole(value, position)) {
    bool shifted = false;
    int shown = ShownPosition(track, entry, value, pages.DecimalSeparator(), shifted);
    if (shown < 0) {
      std::vector<std::string> texts = TrackTexts(entry, pages.DecimalSeparator());
      return std::string(entry.name) + ": expected a whole number in " + range +
             " or a value as shown (" + texts.front() + ".." + texts.back() + "), got " +
             Quoted(value);
    }
    position = shown;
    // `moved` may be null; it is written only when the input was a shown value that did not match
    // exactly.
    if (shifted && moved)
      *moved = std::string(entry.name) + ": " + value + " taken as " +
               TrackTexts(entry, pages.DecimalSeparator())[static_cast<std::size_t>(
                   shown - track.Min())] +
               " (position " + std::to_string(shown) + ")";
  }
  // Only a parsed position can be out of range; a shown value always maps into [Min, Max].
  if (position < track.Min() || position > track.Max())
    return std::string(entry.name) + ": " + value + " is out of range " + range;
  // Moving rztrPPM is refused while either mode box is checked; giving its current position
  // passes.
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
  // Setting a disabled box to the state it already has passes; only a change is refused. The
  // message names sanwa_ssr for every box other than ckSSR.
  if (on != box.Checked() && !box.Enabled()) {
    const char* other = &box == &pages.ckSSR ? "narrow_band" : "sanwa_ssr";
    return std::string(entry.name) + ": cannot change while " + other + " is on; set " + other +
           "=off first";
  }
  // SetChecked runs the box's observers and its OnClick rule, which may move or enable other
  // controls.
  box.SetChecked(on);
  return std::nullopt;
}

std::optional<std::string> SetSpin(SpinEdit& spin, const Entry& entry, const std::string& value) {
  std::string range = RealText(spin.Min()) + ".." + RealText(spin.Max()) + " " + entry.unit;
  double number = 0;
  std::string unit;
  // The unit of the display format ("0.0 S", "0.0 %") may follow the number.
  std::string formatUnit = Folded(spin.DisplayFormat().substr(spin.DisplayFormat().find(' ') + 1));
  if (!SplitNumber(value, '.', number, unit) || (!unit.empty() && unit != formatUnit))
    return std::string(entry.name) + ": expected a number in " + range + ", got " + Quoted(value);
  // Out-of-range input is refused here rather than clamped as SetUserValue would clamp it.
  if (number < spin.Min() || number > spin.Max())
    return std::string(entry.name) + ": " + value + " is out of range " + range;
  // The held number given again passes even when the spin edit is disabled, and SetUserValue then
  // still drops the decoded byte.
  if (number != spin.Value() && !spin.Enabled())
    return std::string(entry.name) +
           ": cannot change while overload_protection is off; set overload_protection=on first";
  spin.SetUserValue(number);
  return std::nullopt;
}

std::optional<std::string> SetLost(ComboBox& combo, const std::string& value) {
  // The match is exact and case-sensitive; the word's index is the item index set.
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
  // skNone and any value outside the four kinds give "none".
  return "none";
}

std::optional<TServoKind> ParseKindName(const std::string& name) {
  // Names are matched exactly, so only the lower-case forms KindName gives are accepted.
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
      // An item index outside 0..2, such as -1 for no selection, gives an empty string.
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

std::vector<std::pair<std::string, std::string>> ShownValues(const ParamPages& pages,
                                                             TServoKind kind) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const Entry& entry : EntriesOf(kind)) {
    std::string text;
    if (entry.track == &ParamPages::rztrPPM) {
      // The range label also shows the special input modes.
      text = AfterName(pages.lbl1.Caption());
    } else if (entry.track) {
      const TrackBar& track = pages.*entry.track;
      // This is the text the rule writes for the current position, indexed by Position - Min,
      // whatever the caller's label shows now.
      text = TrackTexts(entry, pages.DecimalSeparator())[static_cast<std::size_t>(
          track.Position() - track.Min())];
    } else if (entry.check) {
      text = (pages.*entry.check).Checked() ? "on" : "off";
    } else if (entry.spin) {
      text = (pages.*entry.spin).DisplayText(pages.DecimalSeparator());
    } else {
      int index = pages.cbbLostPPM.ItemIndex();
      // This is the combo's own item text, bounds-checked against its item list, rather than a
      // LOST_WORDS entry.
      text = index >= 0 && index < static_cast<int>(pages.cbbLostPPM.Items().size())
                 ? pages.cbbLostPPM.Items()[static_cast<std::size_t>(index)]
                 : std::string();
    }
    values.emplace_back(entry.name, std::move(text));
  }
  return values;
}

namespace {
// Edits (insert, delete, replace, swap of neighbours) turning `a` into `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // Optimal string alignment: Levenshtein plus a swap of two neighbours as one edit, on a (|a|+1)
  // x (|b|+1) table; "anlge" to "angle" is 1.
  const std::size_t columns = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * columns);
  auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * columns + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  }
  return at(a.size(), b.size());
}
}  // namespace

std::optional<std::string> ClosestName(const std::string& word,
                                       const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  for (const std::string& candidate : candidates) {
    std::size_t distance = EditDistance(word, candidate);
    // An exact match gives no suggestion, since the word is already a known name.
    if (distance == 0) return std::nullopt;
    // The allowed distance is a third of the longer word, at least 1: "angel" against "angle" is
    // 1, within a limit of 5 / 3 = 1, so it is offered.
    std::size_t limit = std::max<std::size_t>(1, std::max(word.size(), candidate.size()) / 3);
    if (distance > limit) continue;
    // Strict < keeps the earliest candidate among equally close ones.
    if (!best || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<std::string> ApplySetting(ParamPages& pages, TServoKind kind, const std::string& name,
                                        const std::string& value, std::string* moved) {
  for (const Entry& entry : EntriesOf(kind)) {
    if (name != entry.name) continue;
    if (entry.track) return SetTrack(pages.*entry.track, pages, entry, value, moved);
    if (entry.check) return SetCheck(pages.*entry.check, pages, entry, value);
    if (entry.spin) return SetSpin(pages.*entry.spin, entry, value);
    return SetLost(pages.cbbLostPPM, value);
  }
  std::string known;
  for (const Entry& entry : EntriesOf(kind))
    known += (known.empty() ? "" : ", ") + std::string(entry.name);
  if (known.empty()) return "a " + KindName(kind) + " servo has no parameters to set";
  std::string hint;
  if (auto close = ClosestName(name, ParamNamesOf(kind)))
    hint = " (did you mean " + Quoted(*close) + "?)";
  return "unknown parameter " + Quoted(name) + " for " + KindName(kind) + hint + "; known: " + known;
}

}  // namespace servoprog
