// The state of every parameter control of both pages, taken as a whole: to
// tell which controls differ from a baseline (the state the last block read,
// written or loaded put there) and to put edits back that a Read replaced.
// States are compared, not blocks, so a value the decode clamped or rounded
// and nobody touched is never reported as changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "params/ParamPages.h"

namespace servoprog {

struct ControlState {
  // The control's name on its page ("rztrAngle", "ckInv", "edtL1Time", ...).
  std::string Name;
  // Track-bar position, check box 0/1, combo-box item index; unused for a spin edit.
  int Position = 0;
  // Spin edit only: the value and the block byte it was decoded from, if unedited.
  double Value = 0;
  std::optional<std::uint8_t> Decoded;
  bool Enabled = true;

  bool operator==(const ControlState&) const = default;
};

using PagesState = std::vector<ControlState>;

// Every control of both pages, in a fixed order.
PagesState CaptureState(const ParamPages& pages);
// Puts every control back as `state` holds it, labels included (they follow
// their controls). `state` must come from CaptureState.
void RestoreState(ParamPages& pages, const PagesState& state);
// The names of the controls whose setting differs between `baseline` and
// `now` (a value, a position, a check; not whether it is enabled). A spin
// edit whose value is the same but was edited since its decode counts as
// changed: its byte is then computed afresh on the next write.
std::vector<std::string> ChangedControls(const PagesState& baseline, const PagesState& now);

}  // namespace servoprog
