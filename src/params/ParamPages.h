// The two parameter pages as a model: every parameter control of page cxtbsht1
// (type-3 servo) and cxtbsht4 (type-4 servo), the editing rules that keep the
// value labels and the input-mode check boxes consistent, and the codec
// between the controls and the 95-byte parameter block.
//
// The controls are the state. The window mirrors them both ways as
// Controls.h describes; the command line and the session use them directly.
// The rule handlers are bound to the controls by the constructor, so a
// change made by the user, by a program step or by a decode runs the same
// rules.
#pragma once

#include <array>
#include <cstdint>

#include "params/Controls.h"
#include "params/ParamBlock.h"
#include "params/ServoKind.h"

namespace servoprog {

class ParamPages {
 public:
  // Builds both pages in their start state (angle 21, neutral 0, damping 50,
  // PWM 100, sensitivity 1, "Release", all boxes clear, spin edits disabled)
  // and runs the initial label update, so the page-cxtbsht1 labels describe
  // the start positions at once; lbl12 and lbl13 keep their design-time
  // captions until rztr2 and rztr3 first move. `decimalSeparator` is the
  // front end's locale separator for the one-decimal label numbers; it is
  // fixed here, before the first label is written, so every label text, the
  // first ones and all later ones, uses the same separator.
  explicit ParamPages(char decimalSeparator = '.');
  ParamPages(const ParamPages&) = delete;
  ParamPages& operator=(const ParamPages&) = delete;

  // The separator given to the constructor; the same for the pages' lifetime.
  // A front end passes it to SpinEdit::DisplayText too.
  char DecimalSeparator() const { return decimalSeparator_; }

  // --- page cxtbsht1 (type-3 servo) ---
  Label lbl1{"PPM Range:", false};
  Label lbl2{"Servo Angle:"};
  Label lbl3{"PWM Power:"};
  Label lbl4{"Damping Factor: "};
  Label lbl5{"Sensitivity : "};
  Label lbl6{"Servo Neutral:"};
  TrackBar rztrPPM{0, 2, 0, false};
  TrackBar rztrAngle{1, 255, 21};
  CheckBox ckSoftStart{"Soft Start"};
  CheckBox ckInv{"Reverse"};
  CheckBox ckNB{"Narrow Band"};
  CheckBox ckSSR{"SANWA SSR"};
  CheckBox ckOLpro{"Over Load Protection"};
  TrackBar rztrPWM{100, 255, 100};
  TrackBar rztrDamping{50, 600, 50};
  TrackBar rztrSensi{0, 3, 1};
  ComboBox cbbLostPPM{{"Release", "Keep Position", "Go Neutral Position"}, 0};
  TrackBar rztrNeutral{-127, 127, 0};
  SpinEdit edtL1Time{0, 10.5, 1.5, 0.2, "0.0 S", false};
  SpinEdit edtL1PWM{29, 100, 60, 0.1, "0.0 %", false};
  SpinEdit edtL2Time{0, 10.5, 5, 0.2, "0.0 S", false};
  SpinEdit edtL2PWM{29, 100, 40, 0.1, "0.0 %", false};
  SpinEdit edtL3Time{0, 10.5, 10.5, 0.2, "0.0 S", false};
  SpinEdit edtL3PWM{29, 100, 29, 0.1, "0.0 %", false};

  // --- page cxtbsht4 (type-4 servo) ---
  Label lbl13{"PWM Power:"};
  Label lbl12{"ProPTL:"};
  TrackBar rztr3{100, 255, 100};
  TrackBar rztr2{0, 255, 60};
  CheckBox ck1{"Inversion"};

  // --- editing rules (bound to the controls; callable directly) ---
  void rztrPPMChange();
  void rztrAngleChange();
  void rztrNeutralChange();
  void rztrPWMChange();
  void rztrDampingChange();
  void rztrSensiChange();
  void rztr3Change();
  void rztr2Change();
  void ckOLproClick();
  void ckNBClick();
  void ckSSRClick();

  // --- codec ---
  // Decodes a type-3 block into page cxtbsht1; the block is not changed and
  // no type-4 control is touched. Every byte value decodes to some state.
  void ShowParameters(const ParamBlock& block);
  // Decodes a type-4 block into page cxtbsht4; no type-3 control is touched.
  void ShowParametersType4(const ParamBlock& block);
  // Merges page cxtbsht1 into `block` in place; bytes and bits the codec does
  // not own keep their values. A protection level still holding the value it
  // was decoded to is written as the byte it was decoded from; a level edited
  // since (even to the same number) is encoded from its value.
  void CollectParameters(ParamBlock& block) const;
  // Merges page cxtbsht4 into `block`: bits 1 and 0 of byte 37, bytes 18 and
  // 54; everything else is kept.
  void CollectParametersType4(ParamBlock& block) const;
  // The two above for a servo of `kind`; other kinds have no page, and
  // neither the pages nor the block change.
  void Show(const ParamBlock& block, TServoKind kind);
  void Collect(ParamBlock& block, TServoKind kind) const;

  // Told when a decode (either of the two above) is about to change the
  // controls, and again once it has ended, whatever it changed: a front end
  // tells the state a block put into the controls from the edits made since,
  // and keeps the edits a decode replaces.
  Observers decodeBegins;
  Observers decodeEnds;

  // The six overload-protection spin edits in block order (L1 PWM, L1 time, ...).
  std::array<SpinEdit*, 6> ProtectionEdits();
  std::array<const SpinEdit*, 6> ProtectionEdits() const;

 private:
  void InitialLabelUpdate();
  std::string OneDecimal(long double value) const;

  const char decimalSeparator_;
};

// Percent shown for a PWM power track-bar position (100 gives 39.2...).
long double PwmPercent(int position);

// Block byte of a protection PWM limit in percent: round(p x 255) div 100.
std::uint8_t EncodeProtectionPwm(double percent);
// Percent of a protection PWM byte, b x 100 x (1/255) held in single precision.
float DecodeProtectionPwm(std::uint8_t byte);
// Block byte of a protection time in seconds, truncated toward zero.
std::uint8_t EncodeProtectionTime(double seconds);
// Seconds of a protection time byte, b x 0.102.
double DecodeProtectionTime(std::uint8_t byte);

}  // namespace servoprog
