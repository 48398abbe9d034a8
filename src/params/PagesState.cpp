/*
 * Captures every control of both parameter pages into one flat list, and puts such a list back.
 * The order is fixed by the CHECKS, TRACKS and SPINS tables, with cbbLostPPM between the tracks
 * and the spins, so an entry's index alone ties it to its control; capture, restore and comparison
 * all rely on that order. Restoring goes through the controls' setters, so the pages' rules run as
 * they would on an edit. Check boxes, track bars and the combo are set only when they differ from
 * the wanted state, so their rules do not run needlessly.
 */
#include "params/PagesState.h"

#include <utility>

namespace servoprog {

namespace {

struct Tracks {
  const char* name;
  TrackBar ParamPages::*member;
};
struct Checks {
  const char* name;
  CheckBox ParamPages::*member;
};
struct Spins {
  const char* name;
  SpinEdit ParamPages::*member;
};

// Check boxes first when restoring: their rules move the angle and enable
// other controls, which the positions and enabled states set after them undo.
constexpr Checks CHECKS[] = {
    {"ckSoftStart", &ParamPages::ckSoftStart}, {"ckInv", &ParamPages::ckInv},
    {"ckNB", &ParamPages::ckNB},               {"ckSSR", &ParamPages::ckSSR},
    {"ckOLpro", &ParamPages::ckOLpro},         {"ck1", &ParamPages::ck1},
};
constexpr Tracks TRACKS[] = {
    {"rztrPPM", &ParamPages::rztrPPM},         {"rztrAngle", &ParamPages::rztrAngle},
    {"rztrPWM", &ParamPages::rztrPWM},         {"rztrDamping", &ParamPages::rztrDamping},
    {"rztrSensi", &ParamPages::rztrSensi},     {"rztrNeutral", &ParamPages::rztrNeutral},
    {"rztr3", &ParamPages::rztr3},             {"rztr2", &ParamPages::rztr2},
};
constexpr Spins SPINS[] = {
    {"edtL1Time", &ParamPages::edtL1Time}, {"edtL1PWM", &ParamPages::edtL1PWM},
    {"edtL2Time", &ParamPages::edtL2Time}, {"edtL2PWM", &ParamPages::edtL2PWM},
    {"edtL3Time", &ParamPages::edtL3Time}, {"edtL3PWM", &ParamPages::edtL3PWM},
};

void RestoreOnce(ParamPages& pages, const PagesState& state) {
  // `i` walks `state` in capture order: six checks, eight tracks, the combo, then six spins.
  std::size_t i = 0;
  for (const Checks& c : CHECKS) {
    CheckBox& box = pages.*c.member;
    if (box.Checked() != (state[i].Position != 0)) box.SetChecked(state[i].Position != 0);
    ++i;
  }
  const std::size_t checksEnd = i;
  for (const Tracks& t : TRACKS) {
    TrackBar& bar = pages.*t.member;
    if (bar.Position() != state[i].Position) bar.SetPosition(state[i].Position);
    ++i;
  }
  if (pages.cbbLostPPM.ItemIndex() != state[i].Position)
    pages.cbbLostPPM.SetItemIndex(state[i].Position);
  ++i;
  for (const Spins& s : SPINS) {
    SpinEdit& edit = pages.*s.member;
    const ControlState& want = state[i++];
    // A decoded entry gets its value and byte back exactly. An edited one goes through
    // SetUserValue, which also drops a byte the control still holds, even when the number already
    // matches.
    if (want.Decoded)
      edit.SetDecoded(want.Value, *want.Decoded);
    else if (edit.Value() != want.Value || edit.DecodedByte())
      edit.SetUserValue(want.Value);
    edit.SetEnabled(want.Enabled);
  }
  // The check boxes' enabled states go last, after every rule that could have changed them has
  // run.
  for (std::size_t c = 0; c < checksEnd; ++c)
    (pages.*CHECKS[c].member).SetEnabled(state[c].Enabled);
}

}  // namespace

PagesState CaptureState(const ParamPages& pages) {
  PagesState state;
  for (const Checks& c : CHECKS) {
    const CheckBox& box = pages.*c.member;
    state.push_back({c.name, box.Checked() ? 1 : 0, 0, std::nullopt, box.Enabled()});
  }
  for (const Tracks& t : TRACKS)
    state.push_back({t.name, (pages.*t.member).Position(), 0, std::nullopt, true});
  state.push_back({"cbbLostPPM", pages.cbbLostPPM.ItemIndex(), 0, std::nullopt, true});
  for (const Spins& s : SPINS) {
    const SpinEdit& edit = pages.*s.member;
    state.push_back({s.name, 0, edit.Value(), edit.DecodedByte(), edit.Enabled()});
  }
  return state;
}

void RestoreState(ParamPages& pages, const PagesState& state) {
  // A list of another length cannot be mapped onto the controls by index, so it is ignored.
  if (state.size() != CaptureState(pages).size()) return;
  // A second pass settles what a rule of the first moved after it was set.
  RestoreOnce(pages, state);
  if (CaptureState(pages) != state) RestoreOnce(pages, state);
}

std::vector<std::string> ChangedControls(const PagesState& baseline, const PagesState& now) {
  std::vector<std::string> changed;
  if (baseline.size() != now.size()) return changed;
  for (std::size_t i = 0; i < now.size(); ++i) {
    const ControlState& a = baseline[i];
    const ControlState& b = now[i];
    // Enabled is left out, so a control that was only disabled or enabled is not reported.
    if (a.Position != b.Position || a.Value != b.Value || a.Decoded != b.Decoded)
      changed.push_back(b.Name);
  }
  return changed;
}

}  // namespace servoprog
