// Names of the parameters for the command line and JSON documents, and the
// way a NAME=VALUE setting reaches the controls: through the same controls and
// rules a user's click would, so the interlocks run.
//
// Type 3: angle, neutral, damping, pwm_power (track-bar position 100..255),
// sensitivity (0..3), ppm_range (0..2), soft_start, reverse, narrow_band,
// sanwa_ssr, lost_signal (release, keep, neutral), overload_protection,
// level1_time .. level3_time (seconds), level1_pwm .. level3_pwm (percent).
// Type 4: pwm_power (100..255), protection_time (track-bar position, tenths
// of a second, 0..255), inversion. Booleans are written on/off or 1/0.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "params/ParamPages.h"
#include "params/ServoKind.h"

namespace servoprog {

// A parameter's current value: a switch, a whole number (track-bar position),
// a real number (seconds or percent) or a word (lost_signal).
using ParamValue = std::variant<bool, int, double, std::string>;

// "type2", "type3", "type4" or "none".
std::string KindName(TServoKind kind);
// The kind named by "type3" / "type4" (also "type2", "none"); nullopt otherwise.
std::optional<TServoKind> ParseKindName(const std::string& name);

// The parameter names of `kind`, in the order shown; empty for skType2 and skNone.
std::vector<std::string> ParamNamesOf(TServoKind kind);

// The current value of every parameter of `kind`, in the order of ParamNamesOf.
std::vector<std::pair<std::string, ParamValue>> CurrentValues(const ParamPages& pages,
                                                              TServoKind kind);

// `value` as text: true/false as "on"/"off", real numbers in the shortest
// form of their single-precision value (typed back, that text encodes by the
// formula as the value held does; a level still at its decoded value is
// written as the byte it came from, which for a few time bytes is one more).
std::string ValueText(const ParamValue& value);

// What the window shows for every parameter of `kind`, in the order of
// ParamNamesOf: a track bar's value label without its name ("78.4 %",
// "High", "5.0 s", "500~2500 us"), a spin edit's display text ("1.5 S"),
// the lost-signal item ("Release"), a switch as "on"/"off". The label texts
// are the ones the editing rules write, with the pages' decimal separator.
std::vector<std::pair<std::string, std::string>> ShownValues(const ParamPages& pages,
                                                             TServoKind kind);

// The candidate closest to `word` by edit distance, when it is close enough
// to be a likely misspelling (at most a third of the longer word's letters,
// at least one); nullopt otherwise, and for an exact match.
std::optional<std::string> ClosestName(const std::string& word,
                                       const std::vector<std::string>& candidates);

// Applies NAME=VALUE to the page of `kind` as a user would set that control,
// so the editing rules run. Returns nullopt when applied, else an error text
// that names the parameter and what it accepts; on an error nothing changed.
// Refused as well: a control the page has disabled (sanwa_ssr=on while
// narrow_band is on and the reverse, a level value while overload_protection
// is off) and ppm_range while a special input mode is on, since those
// settings would not reach the block.
//
// A value may be raw (a track-bar position, seconds, percent) or as the
// window shows it: "78.4%" goes to the track-bar position whose shown value
// is nearest (200), "5.0s" likewise, "high" to the position labelled so,
// "1.5s" and "60%" to a spin edit. When the value taken differs from the one
// typed (brought into range or to the nearest position) and `moved` is given,
// it receives one line saying so; otherwise it is left unchanged.
std::optional<std::string> ApplySetting(ParamPages& pages, TServoKind kind, const std::string& name,
                                        const std::string& value, std::string* moved = nullptr);

}  // namespace servoprog
