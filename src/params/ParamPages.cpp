/*
 * Holds the editing rules of the type 3 and type 4 parameter pages and converts between those
 * controls and a raw parameter block. The constructor wires each track bar's change handler and
 * each check box's click handler. The track-bar handlers rewrite a label caption. The check-box
 * handlers keep the interlocks: narrow band and SSR exclude each other, each rescales the servo
 * angle, and overload protection enables the six level edits. Show decodes a block into the
 * controls inside a DecodeScope that signals the start and end of the decode. Collect writes the
 * controls back into the block, changing only the bytes and flag bits it sets, so the rest of the
 * block passes through unchanged.
 */
#include "params/ParamPages.h"

#include <cmath>
#include <string>

namespace servoprog {

namespace {

// Factors of the two special input modes. They are extended-precision
// constants: the truncation of the rescaled angle depends on their last bits.
constexpr long double SSR_ANGLE_IN = 0.40485829959514166838L;  // 1/2.47
constexpr long double SSR_ANGLE_OUT = 2.47L;
// Pulse-limit counts per microsecond, inverted: 8/49 us per count.
constexpr long double MICROSECONDS_PER_COUNT = 0.16326530612244897959L;
// Encoding multiplies seconds by this factor and truncates, while decoding multiplies the byte by
// 0.102, so the two need not cancel exactly.
constexpr long double TIME_FACTOR = 9.80392156862745161L;  // 1/0.102

// Pulse-limit pairs (upper, lower) in counts.
struct PulseLimits {
  std::uint16_t upper;
  std::uint16_t lower;
};
constexpr PulseLimits LIMITS_NARROW_BAND{6431, 2756};
constexpr PulseLimits LIMITS_SSR{2878, 796};
constexpr PulseLimits LIMITS_RANGE[3] = {{15312, 3062}, {12862, 5512}, {11637, 6737}};

// These are indexed by the PPM range position 0..2, and LIMITS_RANGE uses the same index.
constexpr const char* RANGE_TEXT[3] = {"500~2500 us", "900~2100 us", "1100~1900 us"};
constexpr const char* RANGE_NARROW_BAND = "PPM Range: 450~1050 us";
constexpr const char* RANGE_SSR = "PPM Range: 130~470 us";
constexpr const char* SENSITIVITY_TEXT[4] = {"Ultra High", "High", "Midium", "Low"};

// Reads a big-endian 16-bit word, high byte first, as PutWord writes it.
std::uint16_t Word(const ParamBlock& block, std::size_t offset) {
  return static_cast<std::uint16_t>(block[offset] << 8 | block[offset + 1]);
}

// Keeps only the low 16 bits of `value`, split with the high byte at `offset`.
void PutWord(ParamBlock& block, std::size_t offset, int value) {
  block[offset] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  block[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

void SetBit(std::uint8_t& byte, std::uint8_t mask, bool on) {
  byte = static_cast<std::uint8_t>(on ? byte | mask : byte & ~mask);
}

// Bit 1 of the flags follows the reverse box; bit 0 is inverted whenever bit 1
// changes, so that the servo's XOR of the two keeps its own value.
void CollectReverse(std::uint8_t& flags, bool reverse) {
  // Flipping both bits together leaves bit0 XOR bit1 unchanged. For example, flags 01 with reverse
  // on become 10, and their XOR is still 1.
  bool bit1 = (flags & FLAG_REVERSE) != 0;
  if (reverse == bit1) return;
  flags = static_cast<std::uint8_t>(flags ^ (FLAG_REVERSE | FLAG_REVERSE_COMPANION));
}

}  // namespace

long double PwmPercent(int position) {
  // Maps track-bar position 0..255 to percent. For example, 200 gives 78.43, which the label shows
  // as "78.4 %".
  return static_cast<long double>(position) * 100 / 255;
}

std::uint8_t EncodeProtectionPwm(double percent) {
  // Rounds to nearest (ties to even, the processor's default), as the servo
  // tool always has; the division then drops the remainder.
  long long scaled = std::llrint(static_cast<long double>(percent) * 255);
  // Example: 50 % gives 12750, which becomes 127. Results above 255 wrap through the mask.
  return static_cast<std::uint8_t>((scaled / 100) & 0xFF);
}

float DecodeProtectionPwm(std::uint8_t byte) {
  // Inverts EncodeProtectionPwm only approximately. Byte 127 gives about 49.8 %, and re-encoding
  // gives 127 again.
  return static_cast<float>(static_cast<long double>(byte) * 100 * (1.0L / 255));
}

std::uint8_t EncodeProtectionTime(double seconds) {
  float single = static_cast<float>(seconds);
  // The seconds are first narrowed to float, so the product and its truncation follow the
  // single-precision value. For example, 1.5 s gives 14.7, which becomes 14, and 30 s gives 294,
  // which wraps to 38.
  float product = static_cast<float>(static_cast<long double>(single) * TIME_FACTOR);
  return static_cast<std::uint8_t>(static_cast<long long>(std::trunc(product)) & 0xFF);
}

double DecodeProtectionTime(std::uint8_t byte) {
  return byte * 0.102;
}

// Handlers are wired before InitialLabelUpdate, and every label is written once so that it matches
// the initial positions before any change occurs.
ParamPages::ParamPages(char decimalSeparator) : decimalSeparator_(decimalSeparator) {
  rztrPPM.OnChange = [this] { rztrPPMChange(); };
  rztrAngle.OnChange = [this] { rztrAngleChange(); };
  rztrNeutral.OnChange = [this] { rztrNeutralChange(); };
  rztrPWM.OnChange = [this] { rztrPWMChange(); };
  rztrDamping.OnChange = [this] { rztrDampingChange(); };
  rztrSensi.OnChange = [this] { rztrSensiChange(); };
  rztr3.OnChange = [this] { rztr3Change(); };
  rztr2.OnChange = [this] { rztr2Change(); };
  ckOLpro.OnClick = [this] { ckOLproClick(); };
  ckNB.OnClick = [this] { ckNBClick(); };
  ckSSR.OnClick = [this] { ckSSRClick(); };
  InitialLabelUpdate();
}

void ParamPages::InitialLabelUpdate() {
  rztrPPMChange();
  rztrAngleChange();
  rztrPWMChange();
  rztrDampingChange();
  rztrSensiChange();
  rztrNeutralChange();
}

std::string ParamPages::OneDecimal(long double value) const {
  return FormatFixed(static_cast<double>(value), 1, decimalSeparator_);
}

// The edits alternate PWM and time in the order of the block's level bytes. The codec relies on
// this: even indexes are PWM and odd indexes are time.
std::array<SpinEdit*, 6> ParamPages::ProtectionEdits() {
  return {&edtL1PWM, &edtL1Time, &edtL2PWM, &edtL2Time, &edtL3PWM, &edtL3Time};
}

std::array<const SpinEdit*, 6> ParamPages::ProtectionEdits() const {
  return {&edtL1PWM, &edtL1Time, &edtL2PWM, &edtL2Time, &edtL3PWM, &edtL3Time};
}

// ---------------------------------------------------------------- rules

void ParamPages::rztrPPMChange() {
  lbl1.SetCaption(std::string("PPM Range: ") + RANGE_TEXT[rztrPPM.Position()]);
  rztrPPM.SetVisible(false);
}

void ParamPages::rztrAngleChange() {
  lbl2.SetCaption("Servo Angle: " + std::to_string(rztrAngle.Position()));
}

void ParamPages::rztrNeutralChange() {
  lbl6.SetCaption("Servo Neutral: " + std::to_string(rztrNeutral.Position()));
}

void ParamPages::rztrPWMChange() {
  lbl3.SetCaption("PWM Power: " + OneDecimal(PwmPercent(rztrPWM.Position())) + " %");
}

void ParamPages::rztrDampingChange() {
  lbl4.SetCaption("Damping Factor: " + std::to_string(rztrDamping.Position()));
}

void ParamPages::rztrSensiChange() {
  lbl5.SetCaption(std::string("Sensitivity: ") + SENSITIVITY_TEXT[rztrSensi.Position()]);
}

void ParamPages::rztr3Change() {
  lbl13.SetCaption("PWM Power: " + OneDecimal(PwmPercent(rztr3.Position())) + " %");
}

void ParamPages::rztr2Change() {
  lbl12.SetCaption("ProPTL: " + OneDecimal(rztr2.Position() * 0.1L) + " s");
}

void ParamPages::ckOLproClick() {
  // Enables or disables all six level edits together. ApplySetting refuses level values while the
  // edits are disabled.
  bool on = ckOLpro.Checked();
  for (SpinEdit* edit : ProtectionEdits()) edit->SetEnabled(on);
}

void ParamPages::ckNBClick() {
  // SetChecked runs the click handler, so this check is also what blocks narrow band from being
  // switched on while SSR is on.
  if (ckSSR.Checked()) {
    // The two modes exclude each other; clearing runs this rule once more,
    // which then finds nothing to change.
    ckNB.SetChecked(false);
    return;
  }
  rztrPPM.SetVisible(false);
  if (ckNB.Checked()) {
    ckSSR.SetEnabled(false);
    lbl1.SetCaption(RANGE_NARROW_BAND);
    // Integer halving drops an odd bit, so angle 101 becomes 50 here and comes back as 100 when
    // narrow band is cleared.
    rztrAngle.SetPosition(rztrAngle.Position() / 2);
  } else {
    ckSSR.SetEnabled(true);
    // Restores the normal range caption from the PPM track bar.
    rztrPPMChange();
    rztrAngle.SetPosition(rztrAngle.Position() * 2);
  }
}

void ParamPages::ckSSRClick() {
  if (ckNB.Checked()) {
    ckSSR.SetChecked(false);
    return;
  }
  if (ckSSR.Checked()) {
    ckNB.SetEnabled(false);
    rztrPPM.SetVisible(false);
    lbl1.SetCaption(RANGE_SSR);
    // The angle is truncated toward zero. For example, 100 becomes trunc(40.49) = 40, and clearing
    // SSR gives trunc(98.8) = 98, so a round trip can lose a few steps.
    rztrAngle.SetPosition(static_cast<int>(std::trunc(rztrAngle.Position() * SSR_ANGLE_IN)));
  } else {
    ckNB.SetEnabled(true);
    rztrPPM.SetVisible(false);
    rztrPPMChange();
    rztrAngle.SetPosition(static_cast<int>(std::trunc(rztrAngle.Position() * SSR_ANGLE_OUT)));
  }
}

// ---------------------------------------------------------------- codec

namespace {

// Tells decodeBegins now and decodeEnds when the decode's scope ends.
class DecodeScope {
 public:
  // The notifications bracket every control change made during a decode, including changes made by
  // the click and change rules.
  explicit DecodeScope(ParamPages& pages) : pages_(pages) { pages_.decodeBegins.Notify(); }
  ~DecodeScope() { pages_.decodeEnds.Notify(); }
  DecodeScope(const DecodeScope&) = delete;
  DecodeScope& operator=(const DecodeScope&) = delete;

 private:
  ParamPages& pages_;
};

}  // namespace

void ParamPages::ShowParameters(const ParamBlock& block) {
  const DecodeScope scope(*this);
  // The flag byte drives every check box and the lost-signal choice.
  const std::uint8_t flags = block[PB_FLAGS];

  ckSoftStart.SetChecked((flags & FLAG_SOFT_START) != 0);

  // Switching between the two special modes passes through the normal state;
  // the angle rescaling this causes is overwritten below.
  if (flags & FLAG_NARROW_BAND) {
    // SSR is cleared before narrow band is set; otherwise ckNBClick would still see SSR checked
    // and clear narrow band again.
    ckSSR.SetChecked(false);
    ckNB.SetChecked(true);
    rztrPPM.SetVisible(false);
    lbl1.SetCaption(RANGE_NARROW_BAND);
  } else if (flags & FLAG_SSR) {
    ckNB.SetChecked(false);
    ckSSR.SetChecked(true);
    rztrPPM.SetVisible(false);
    lbl1.SetCaption(RANGE_SSR);
  } else {
    ckSSR.SetChecked(false);
    ckNB.SetChecked(false);
    rztrPPM.SetVisible(false);
    // The range is recovered from the stored upper limit. For example, 15312 counts is about
    // 2499.9 us and gives position 0, 12862 is about 2099.9 and gives 1, and 11637 is about 1899.9
    // and gives 2.
    float upper = static_cast<float>(Word(block, PB_UPPER_LIMIT) * MICROSECONDS_PER_COUNT);
    rztrPPM.SetPosition(upper > 2450 ? 0 : upper > 2005 ? 1 : 2);
  }

  ckInv.SetChecked((flags & FLAG_REVERSE) != 0);

  if (flags & FLAG_OVERLOAD) {
    ckOLpro.SetChecked(true);
    auto edits = ProtectionEdits();
    for (std::size_t i = 0; i < edits.size(); ++i) {
      edits[i]->SetEnabled(true);
      // Each edit keeps the raw byte it was decoded from, so Collect can write that byte back
      // unchanged.
      std::uint8_t byte = block[PB_LEVEL_1_PWM + i];
      edits[i]->SetDecoded(i % 2 == 0 ? DecodeProtectionPwm(byte) : DecodeProtectionTime(byte),
                           byte);
    }
  } else {
    ckOLpro.SetChecked(false);
    for (SpinEdit* edit : ProtectionEdits()) edit->SetEnabled(false);
  }

  if (!(flags & FLAG_LOST_ACT))
    cbbLostPPM.SetItemIndex(0);
  else
    cbbLostPPM.SetItemIndex((flags & FLAG_LOST_NEUTRAL) ? 2 : 1);

  // Set after the mode boxes, so this overwrites any rescaling their click rules made.
  rztrAngle.SetPosition(block[PB_ANGLE]);
  // Stored with an offset of 128, which Collect adds back with a wrap to 8 bits.
  rztrNeutral.SetPosition(block[PB_NEUTRAL] - 128);

  std::uint8_t sensitivity = block[PB_SENSITIVITY];
  // Collect writes (position + 1) * 16, that is 16, 32, 48 or 64, and these thresholds map each of
  // those back to positions 0..3.
  rztrSensi.SetPosition(sensitivity < 0x20   ? 0
                        : sensitivity < 0x30 ? 1
                        : sensitivity < 0x40 ? 2
                                             : 3);

  // The select bit chooses which stored PWM and damping set is shown, while Collect writes the
  // single shown value into every set.
  if (block[PB_SET_SELECT] & SET_SELECT_SET2) {
    rztrPWM.SetPosition(block[PB_PWM_2]);
    rztrDamping.SetPosition(Word(block, PB_DAMPING_2));
  } else {
    rztrPWM.SetPosition(block[PB_PWM_1]);
    rztrDamping.SetPosition(Word(block, PB_DAMPING_1));
  }
}

void ParamPages::CollectParameters(ParamBlock& block) const {
  // The flags are modified in place, so bits this method does not set keep the values they had in
  // the block.
  std::uint8_t& flags = block[PB_FLAGS];

  SetBit(flags, FLAG_SOFT_START, ckSoftStart.Checked());

  PulseLimits limits;
  if (ckNB.Checked()) {
    flags |= FLAG_NARROW_BAND;
    limits = LIMITS_NARROW_BAND;
  } else if (ckSSR.Checked()) {
    flags |= FLAG_SSR;
    limits = LIMITS_SSR;
  } else {
    SetBit(flags, FLAG_NARROW_BAND | FLAG_SSR, false);
    limits = LIMITS_RANGE[rztrPPM.Position()];
  }
  PutWord(block, PB_UPPER_LIMIT, limits.upper);
  PutWord(block, PB_LOWER_LIMIT, limits.lower);
  block[PB_ANGLE] = static_cast<std::uint8_t>(rztrAngle.Position());
  // The angle is written to two bytes, and Show reads only PB_ANGLE.
  block[PB_ANGLE_COPY] = static_cast<std::uint8_t>(rztrAngle.Position());

  CollectReverse(flags, ckInv.Checked());

  if (ckOLpro.Checked()) {
    flags |= FLAG_OVERLOAD;
    auto edits = ProtectionEdits();
    for (std::size_t i = 0; i < edits.size(); ++i) {
      // A level still at its decoded value goes back as the byte it came
      // from: the time formula does not undo the decoding for every byte.
      if (auto decoded = edits[i]->DecodedByte()) {
        // Unedited levels skip the formula, because re-encoding a decoded time can truncate to one
        // below the original byte.
        block[PB_LEVEL_1_PWM + i] = *decoded;
        continue;
      }
      double value = edits[i]->Value();
      block[PB_LEVEL_1_PWM + i] =
          i % 2 == 0 ? EncodeProtectionPwm(value) : EncodeProtectionTime(value);
    }
  } else {
    SetBit(flags, FLAG_OVERLOAD, false);
  }

  // Item 0 clears both lost-signal bits, item 1 sets only the act bit, and item 2 sets both. Any
  // other index falls back to item 0's encoding.
  switch (cbbLostPPM.ItemIndex()) {
    case 1:
      SetBit(flags, FLAG_LOST_NEUTRAL, false);
      SetBit(flags, FLAG_LOST_ACT, true);
      break;
    case 2:
      SetBit(flags, FLAG_LOST_ACT | FLAG_LOST_NEUTRAL, true);
      break;
    default:
      SetBit(flags, FLAG_LOST_ACT | FLAG_LOST_NEUTRAL, false);
      break;
  }

  block[PB_NEUTRAL] = static_cast<std::uint8_t>((rztrNeutral.Position() + 128) & 0xFF);
  block[PB_SENSITIVITY] = static_cast<std::uint8_t>((rztrSensi.Position() + 1) * 16);

  auto pwm = static_cast<std::uint8_t>(rztrPWM.Position());
  block[PB_PWM_1] = pwm;
  block[PB_PWM_2] = pwm;
  block[PB_PWM_3] = pwm;
  // The fourth PWM slot is the position minus 20, wrapping below zero. For example, position 10
  // gives 246.
  block[PB_PWM_4] = static_cast<std::uint8_t>((rztrPWM.Position() - 20) & 0xFF);

  // The same damping position goes into all four damping words.
  for (std::size_t offset : {PB_DAMPING_1, PB_DAMPING_2, PB_DAMPING_3, PB_DAMPING_4})
    PutWord(block, offset, rztrDamping.Position());
}

void ParamPages::ShowParametersType4(const ParamBlock& block) {
  const DecodeScope scope(*this);
  // Type 4 shows only three values: reverse, PWM and protection time.
  ck1.SetChecked((block[PB_FLAGS] & FLAG_REVERSE) != 0);
  rztr3.SetPosition(block[PB_PWM_1]);
  rztr2.SetPosition(block[PB_PROTECTION_TIME]);
}

void ParamPages::CollectParametersType4(ParamBlock& block) const {
  // Uses the same paired-bit reverse encoding as type 3.
  CollectReverse(block[PB_FLAGS], ck1.Checked());
  block[PB_PWM_1] = static_cast<std::uint8_t>(rztr3.Position());
  // The track-bar position, in tenths of a second, is stored as is. For example, 15 is shown as
  // "1.5 s".
  block[PB_PROTECTION_TIME] = static_cast<std::uint8_t>(rztr2.Position());
}

void ParamPages::Show(const ParamBlock& block, TServoKind kind) {
  // Kinds other than type 3 and type 4 leave the controls untouched.
  if (kind == skType3)
    ShowParameters(block);
  else if (kind == skType4)
    ShowParametersType4(block);
}

void ParamPages::Collect(ParamBlock& block, TServoKind kind) const {
  // Kinds other than type 3 and type 4 leave the block untouched.
  if (kind == skType3)
    CollectParameters(block);
  else if (kind == skType4)
    CollectParametersType4(block);
}

}  // namespace servoprog
