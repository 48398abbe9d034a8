// The codec between the parameter pages and the 95-byte block: every decode
// and encode rule, the exact arithmetic of the protection levels, and the
// merge that carries every byte the codec does not own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "params/ParamPages.h"
#include "params/ServoKind.h"

namespace servoprog::test {
namespace {

ParamBlock BlockWith(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  ParamBlock block{};
  for (auto [offset, value] : bytes) block[offset] = value;
  return block;
}

int WordAt(const ParamBlock& block, std::size_t offset) {
  return block[offset] << 8 | block[offset + 1];
}

TEST(DecodeRangeTest, UpperLimitSelectsRangePosition) {
  struct Case {
    int word;
    int position;
    const char* label;
  };
  const Case cases[] = {
      {15007, 0, "PPM Range: 500~2500 us"},  // 2450.1 us
      {15006, 1, "PPM Range: 900~2100 us"},  // 2449.96 us
      {12281, 1, "PPM Range: 900~2100 us"}, {12280, 2, "PPM Range: 1100~1900 us"},
      {0, 2, "PPM Range: 1100~1900 us"},    {0xFFFF, 0, "PPM Range: 500~2500 us"},
  };
  for (const Case& c : cases) {
    ParamPages pages;
    pages.rztrPPM.SetPosition(c.position == 1 ? 2 : 1);  // so the decode is a real change
    ParamBlock block = BlockWith({{0, static_cast<std::uint8_t>(c.word >> 8)},
                                  {1, static_cast<std::uint8_t>(c.word & 0xFF)}});
    pages.ShowParameters(block);
    EXPECT_EQ(pages.rztrPPM.Position(), c.position) << c.word;
    EXPECT_EQ(pages.lbl1.Caption(), c.label) << c.word;
    EXPECT_FALSE(pages.rztrPPM.Visible());
  }
}

TEST(DecodeModeTest, FlagBitsSelectInputModeAndAngleIsTheBlocksOwn) {
  struct Case {
    std::uint8_t flags;
    bool nb, ssr;
    const char* label;
  };
  const Case cases[] = {
      {0x08, true, false, "PPM Range: 450~1050 us"},
      {0x0C, true, false, "PPM Range: 450~1050 us"},  // both set: narrow band wins
      {0x04, false, true, "PPM Range: 130~470 us"},
      {0x00, false, false, "PPM Range: 500~2500 us"},
  };
  // Decode each mode starting from each state, so the decode passes through
  // the normal state where it must and the rescaling leaves no trace.
  for (const Case& from : cases) {
    for (const Case& to : cases) {
      ParamPages pages;
      pages.ShowParameters(
          BlockWith({{PB_FLAGS, from.flags}, {PB_ANGLE, 77}, {0, 0x3B}, {1, 0xD0}}));
      ParamBlock block = BlockWith({{PB_FLAGS, to.flags}, {PB_ANGLE, 33}, {0, 0x3B}, {1, 0xD0}});
      pages.ShowParameters(block);
      std::string where = std::to_string(from.flags) + "->" + std::to_string(to.flags);
      EXPECT_EQ(pages.ckNB.Checked(), to.nb) << where;
      EXPECT_EQ(pages.ckSSR.Checked(), to.ssr) << where;
      EXPECT_EQ(pages.ckNB.Enabled(), !to.ssr) << where;
      EXPECT_EQ(pages.ckSSR.Enabled(), !to.nb) << where;
      EXPECT_EQ(pages.lbl1.Caption(), to.label) << where;
      EXPECT_EQ(pages.rztrAngle.Position(), 33) << where;
      EXPECT_EQ(pages.lbl2.Caption(), "Servo Angle: 33") << where;
    }
  }
}

TEST(EncodeModeTest, PulseLimitsAndModeBits) {
  struct Case {
    bool nb, ssr;
    int ppm;
    std::uint8_t flagsIn, flagsOut;
    int upper, lower;
  };
  const Case cases[] = {
      {true, false, 0, 0x00, 0x08, 6431, 2756},
      {true, false, 0, 0x04, 0x0C, 6431, 2756},  // bit 2 read with the block stays
      {false, true, 2, 0x00, 0x04, 2878, 796},
      {false, true, 2, 0x08, 0x0C, 2878, 796},  // and bit 3 likewise
      {false, false, 0, 0x0C, 0x00, 15312, 3062},
      {false, false, 1, 0x00, 0x00, 12862, 5512},
      {false, false, 2, 0x08, 0x00, 11637, 6737},
  };
  for (const Case& c : cases) {
    ParamPages pages;
    pages.rztrPPM.SetPosition(c.ppm);
    pages.ckNB.SetChecked(c.nb);
    pages.ckSSR.SetChecked(c.ssr);
    pages.rztrAngle.SetPosition(120);
    ParamBlock block = BlockWith({{PB_FLAGS, c.flagsIn}});
    pages.CollectParameters(block);
    EXPECT_EQ(block[PB_FLAGS], c.flagsOut) << int(c.flagsIn);
    EXPECT_EQ(WordAt(block, 0), c.upper);
    EXPECT_EQ(WordAt(block, 2), c.lower);
    EXPECT_EQ(block[PB_ANGLE], 120);
    EXPECT_EQ(block[PB_ANGLE_COPY], 120);
  }
}

TEST(CodecModeTest, BothModeBitsSurviveAWriteAndDecodeAsNarrowBand) {
  ParamPages pages;
  ParamBlock block = BlockWith({{PB_FLAGS, 0x0C}, {PB_ANGLE, 40}});
  pages.ShowParameters(block);
  pages.CollectParameters(block);
  EXPECT_EQ(block[PB_FLAGS] & 0x0C, 0x0C);
  ParamPages again;
  again.ShowParameters(block);
  EXPECT_TRUE(again.ckNB.Checked());
  EXPECT_FALSE(again.ckSSR.Checked());
}

TEST(CodecSensitivityTest, DecodeBandsAndEncodeSteps) {
  const std::pair<std::uint8_t, int> cases[] = {{0x00, 0}, {0x1F, 0}, {0x20, 1}, {0x2F, 1},
                                                {0x30, 2}, {0x3F, 2}, {0x40, 3}, {0xFF, 3}};
  for (auto [byte, position] : cases) {
    ParamPages pages;
    ParamBlock block = BlockWith({{PB_SENSITIVITY, byte}});
    pages.ShowParameters(block);
    EXPECT_EQ(pages.rztrSensi.Position(), position) << int(byte);
    pages.CollectParameters(block);
    EXPECT_EQ(block[PB_SENSITIVITY], (position + 1) * 16) << int(byte);
  }
}

TEST(CodecReverseTest, BitZeroFollowsEveryChangeOfBitOne) {
  struct Case {
    std::uint8_t in;
    bool reverse;
    std::uint8_t out;
  };
  const Case cases[] = {{0x00, true, 0x03},  {0x03, false, 0x00}, {0x01, true, 0x02},
                        {0x02, false, 0x01}, {0x02, true, 0x02},  {0x03, true, 0x03},
                        {0x00, false, 0x00}, {0x01, false, 0x01}};
  for (const Case& c : cases) {
    ParamPages pages;  // every other control at its start state
    pages.ckInv.SetChecked(c.reverse);
    ParamBlock block = BlockWith({{PB_FLAGS, c.in}});
    pages.CollectParameters(block);
    EXPECT_EQ(block[PB_FLAGS], c.out) << int(c.in) << " " << c.reverse;

    // The type-4 page follows the same rule and keeps the other bits of byte 37.
    ParamPages type4;
    type4.ck1.SetChecked(c.reverse);
    ParamBlock block4 = BlockWith({{PB_FLAGS, static_cast<std::uint8_t>(0xF4 | c.in)}});
    type4.CollectParametersType4(block4);
    EXPECT_EQ(block4[PB_FLAGS], 0xF4 | c.out) << int(c.in) << " " << c.reverse;
  }
}

TEST(CodecReverseTest, ReverseDecodesFromBitOneOnly) {
  ParamPages pages;
  pages.ShowParameters(BlockWith({{PB_FLAGS, 0x01}}));
  EXPECT_FALSE(pages.ckInv.Checked());
  pages.ShowParameters(BlockWith({{PB_FLAGS, 0x02}}));
  EXPECT_TRUE(pages.ckInv.Checked());
}

TEST(CodecFlagsTest, SoftStartAndSignalLoss) {
  struct Case {
    std::uint8_t flags;
    bool softStart;
    int lost;
    std::uint8_t encoded;  // byte 37 after an encode of the decoded controls
  };
  const Case cases[] = {{0x00, false, 0, 0x00}, {0x10, true, 0, 0x10},  {0x20, false, 0, 0x00},
                        {0x40, false, 1, 0x40}, {0x60, false, 2, 0x60}, {0x70, true, 2, 0x70}};
  for (const Case& c : cases) {
    ParamPages pages;
    pages.cbbLostPPM.SetItemIndex(c.lost == 2 ? 1 : 2);  // start elsewhere
    ParamBlock block = BlockWith({{PB_FLAGS, c.flags}});
    pages.ShowParameters(block);
    EXPECT_EQ(pages.ckSoftStart.Checked(), c.softStart) << int(c.flags);
    EXPECT_EQ(pages.cbbLostPPM.ItemIndex(), c.lost) << int(c.flags);
    pages.CollectParameters(block);
    EXPECT_EQ(block[PB_FLAGS], c.encoded) << int(c.flags);
  }
}

TEST(CodecSetsTest, SetSelectionPicksDecodedSetAndEncodeWritesAllFour) {
  ParamBlock block = BlockWith({{PB_PWM_1, 150},
                                {PB_PWM_2, 200},
                                {10, 0x00},
                                {11, 100},
                                {39, 0x01},
                                {40, 0x2C},
                                {PB_SET_SELECT, 0x40 | 0x15}});
  ParamPages pages;
  pages.ShowParameters(block);
  EXPECT_EQ(pages.rztrPWM.Position(), 200);
  EXPECT_EQ(pages.rztrDamping.Position(), 300);

  block[PB_SET_SELECT] = 0x15;
  pages.ShowParameters(block);
  EXPECT_EQ(pages.rztrPWM.Position(), 150);
  EXPECT_EQ(pages.rztrDamping.Position(), 100);

  pages.rztrPWM.SetPosition(255);
  pages.rztrDamping.SetPosition(513);
  pages.CollectParameters(block);
  EXPECT_EQ(block[PB_SET_SELECT], 0x15);
  for (std::size_t offset : {PB_PWM_1, PB_PWM_2, PB_PWM_3}) EXPECT_EQ(block[offset], 255);
  EXPECT_EQ(block[PB_PWM_4], 235);
  for (std::size_t offset : {10u, 39u, 41u, 43u}) EXPECT_EQ(WordAt(block, offset), 513) << offset;
}

TEST(CodecStartStateTest, StartControlsEncodeToTheirBytes) {
  ParamPages pages;
  ParamBlock block{};
  pages.CollectParameters(block);
  EXPECT_EQ(block[PB_ANGLE], 21);
  EXPECT_EQ(block[PB_NEUTRAL], 0x80);
  EXPECT_EQ(block[PB_SENSITIVITY], 0x20);
  for (std::size_t offset : {PB_PWM_1, PB_PWM_2, PB_PWM_3}) EXPECT_EQ(block[offset], 100);
  EXPECT_EQ(block[PB_PWM_4], 80);
  EXPECT_EQ(WordAt(block, PB_DAMPING_1), 50);
  EXPECT_EQ(WordAt(block, 0), 15312);
  EXPECT_EQ(block[PB_FLAGS], 0x00);
}

TEST(CodecBoundsTest, OutOfRangeBytesComeBackAtTheNearerBound) {
  struct Case {
    const char* what;
    ParamBlock block;
    std::size_t offset;
    int written;  // byte, or word at offset
    bool word;
  };
  const Case cases[] = {
      {"angle 0", BlockWith({{PB_ANGLE, 0}}), PB_ANGLE, 1, false},
      {"neutral 0x00", BlockWith({{PB_NEUTRAL, 0x00}}), PB_NEUTRAL, 0x01, false},
      {"neutral 0xFF", BlockWith({{PB_NEUTRAL, 0xFF}}), PB_NEUTRAL, 0xFF, false},
      {"neutral 0x7F", BlockWith({{PB_NEUTRAL, 0x7F}}), PB_NEUTRAL, 0x7F, false},
      {"damping 1000", BlockWith({{10, 0x03}, {11, 0xE8}}), PB_DAMPING_1, 600, true},
      {"damping 0", BlockWith({}), PB_DAMPING_2, 50, true},
      {"pwm 50", BlockWith({{PB_PWM_1, 50}}), PB_PWM_1, 100, false},
      {"pwm 50, set 4", BlockWith({{PB_PWM_1, 50}}), PB_PWM_4, 80, false},
  };
  for (const Case& c : cases) {
    ParamPages pages;
    ParamBlock block = c.block;
    pages.ShowParameters(block);
    pages.CollectParameters(block);
    EXPECT_EQ(c.word ? WordAt(block, c.offset) : block[c.offset], c.written) << c.what;
  }
  ParamPages pages;
  pages.ShowParameters(BlockWith({{PB_NEUTRAL, 0x00}}));
  EXPECT_EQ(pages.lbl6.Caption(), "Servo Neutral: -127");
}

// Worked out by hand from the definitions: seconds = byte x 0.102, percent =
// byte x 100 / 255 held in single precision (hence the float comparison).
TEST(CodecProtectionTest, LevelBytesDecodeToTheirSecondsAndPercent) {
  struct Case {
    std::uint8_t byte;
    double seconds;
    float percent;
  };
  const Case cases[] = {
      {0, 0.0, 0.0f},          {1, 0.102, 0.392156863f}, {14, 1.428, 5.49019608f},
      {15, 1.53, 5.88235294f}, {51, 5.202, 20.0f},       {100, 10.2, 39.2156863f},
      {153, 15.606, 60.0f},    {255, 26.01, 100.0f},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(DecodeProtectionTime(c.byte), c.seconds) << int(c.byte);
    EXPECT_FLOAT_EQ(DecodeProtectionPwm(c.byte), c.percent) << int(c.byte);

    // Every level of the page decodes its two bytes the same way.
    ParamBlock block = BlockWith({{PB_FLAGS, FLAG_OVERLOAD}});
    for (std::size_t i = 0; i < 6; ++i) block[PB_LEVEL_1_PWM + i] = c.byte;
    ParamPages pages;
    pages.ShowParameters(block);
    for (const SpinEdit* time : {&pages.edtL1Time, &pages.edtL2Time, &pages.edtL3Time})
      EXPECT_DOUBLE_EQ(time->Value(), c.seconds) << int(c.byte);
    for (const SpinEdit* pwm : {&pages.edtL1PWM, &pages.edtL2PWM, &pages.edtL3PWM})
      EXPECT_FLOAT_EQ(static_cast<float>(pwm->Value()), c.percent) << int(c.byte);
  }
}

// The bytes whose decoded time the specified formula does not turn back into
// the same byte: each comes back one less.
const std::vector<int>& TimesTheFormulaLoses() {
  static const std::vector<int> bytes = {83,  87,  91,  95,  99,  103, 107, 111, 115, 119, 123,
                                         166, 174, 182, 190, 198, 206, 214, 222, 230, 238, 246};
  return bytes;
}

TEST(CodecProtectionTest, DecodedLevelKeepsItsByteUntilEditedTypedOnesUseTheFormula) {
  std::vector<int> lost;
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<std::uint8_t>(b);
    std::uint8_t formula = EncodeProtectionTime(DecodeProtectionTime(byte));
    if (formula != byte) {
      lost.push_back(b);
      EXPECT_EQ(formula + 1, b);
    }
  }
  EXPECT_EQ(lost, TimesTheFormulaLoses());

  const double decoded = DecodeProtectionTime(83);  // 8.466 s
  const ParamBlock levels =
      BlockWith({{PB_FLAGS, FLAG_OVERLOAD}, {54, 83}, {56, 83}, {58, 83}, {53, 153}, {55, 101}});
  ParamPages pages;
  pages.ShowParameters(levels);
  // Typed as the very number held: an edit, encoded by the formula.
  pages.edtL1Time.SetUserValue(decoded);
  EXPECT_EQ(pages.edtL1Time.Value(), decoded);
  // Stepped away and back: an edit too.
  pages.edtL2Time.StepUp();
  pages.edtL2Time.StepDown();
  // A PWM level a program step puts back at its own number.
  pages.edtL2PWM.SetValue(pages.edtL2PWM.Value());
  // Text that is no number is no value: the level stays as decoded.
  pages.edtL3Time.SetUserValue(std::nan(""));
  ParamBlock block = levels;
  pages.CollectParameters(block);
  EXPECT_EQ(block[54], 82);
  EXPECT_EQ(block[56], EncodeProtectionTime(pages.edtL2Time.Value()));
  EXPECT_EQ(block[58], 83);
  EXPECT_EQ(block[53], 153);
  EXPECT_EQ(block[55], EncodeProtectionPwm(pages.edtL2PWM.Value()));

  // Decoded again over the typed number: the byte is the block's once more.
  pages.ShowParameters(levels);
  block = levels;
  for (std::size_t offset : {54u, 56u, 58u}) block[offset] = 0;
  pages.CollectParameters(block);
  for (std::size_t offset = 53; offset <= 58; ++offset)
    EXPECT_EQ(block[offset], levels[offset]) << offset;

  // Protection off in the next block: the levels keep their values and so
  // the bytes those came from, not the new block's.
  ParamBlock off = levels;
  off[PB_FLAGS] = 0;
  off[54] = 87;
  pages.ShowParameters(off);
  pages.ckOLpro.SetChecked(true);
  pages.CollectParameters(off);
  EXPECT_EQ(off[54], 83);

  // Values never decoded, as the controls start, encode by the formula.
  ParamPages fresh;
  fresh.ckOLpro.SetChecked(true);
  ParamBlock start{};
  fresh.CollectParameters(start);
  EXPECT_EQ(start[54], 14);   // 1.5 s
  EXPECT_EQ(start[56], 49);   // 5.0 s
  EXPECT_EQ(start[58], 102);  // 10.5 s
}

TEST(CodecProtectionTest, UserValuesEncodeToTheirBytes) {
  struct Case {
    double time;
    std::uint8_t timeByte;
    double pwm;
    std::uint8_t pwmByte;
  };
  const Case cases[] = {{1.5, 14, 60.0, 153},
                        {5.0, 49, 29.0, 73},
                        {10.5, 102, 100.0, 255},
                        {0.0, 0, 40.0, 102},
                        {1.4, 13, 39.2, 99}};
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeProtectionTime(c.time), c.timeByte) << c.time;
    EXPECT_EQ(EncodeProtectionPwm(c.pwm), c.pwmByte) << c.pwm;
  }
}

// One field of the round-trip table: a byte one control decodes from and
// encodes to, and what every one of its 256 values comes back as.
struct RoundTripField {
  const char* name;
  TServoKind kind;
  std::size_t offset;
  ParamBlock base;         // the rest of the block, e.g. protection on
  int (*back)(int value);  // the byte written back after decoding `value`
  // The encoder merges single bits into the byte, so it is encoded into the
  // block as decoded rather than into one whose byte was overwritten.
  bool bits = false;
};

void PrintTo(const RoundTripField& field, std::ostream* out) {
  *out << field.name;
}

int Itself(int value) {
  return value;
}

// Track bars keep their positions within range: a value outside it comes back
// at the nearer bound.
int AtLeastOne(int value) {
  return std::max(value, 1);
}
int AtLeast100(int value) {
  return std::max(value, 100);
}
// The sensitivity byte is written as the step of its band.
int SensitivityStep(int value) {
  return value < 0x20 ? 0x10 : value < 0x30 ? 0x20 : value < 0x40 ? 0x30 : 0x40;
}
// Bit 5 has no meaning without bit 6, and "Release" clears both.
int Type3Flags(int value) {
  return (value & FLAG_LOST_ACT) ? value : value & ~FLAG_LOST_NEUTRAL;
}

ParamBlock WithSet2() {
  return BlockWith({{PB_SET_SELECT, SET_SELECT_SET2}});
}
ParamBlock WithProtection() {
  return BlockWith({{PB_FLAGS, FLAG_OVERLOAD}});
}

const RoundTripField ROUND_TRIP_FIELDS[] = {
    {"Type3Angle", skType3, PB_ANGLE, {}, AtLeastOne},
    {"Type3Neutral", skType3, PB_NEUTRAL, {}, AtLeastOne},
    {"Type3Sensitivity", skType3, PB_SENSITIVITY, {}, SensitivityStep},
    {"Type3PwmSet1", skType3, PB_PWM_1, {}, AtLeast100},
    {"Type3PwmSet2", skType3, PB_PWM_2, WithSet2(), AtLeast100},
    {"Type3Flags", skType3, PB_FLAGS, {}, Type3Flags, true},
    {"Type3Level1Pwm", skType3, PB_LEVEL_1_PWM, WithProtection(), Itself},
    {"Type3Level1Time", skType3, PB_LEVEL_1_PWM + 1, WithProtection(), Itself},
    {"Type3Level2Pwm", skType3, PB_LEVEL_1_PWM + 2, WithProtection(), Itself},
    {"Type3Level2Time", skType3, PB_LEVEL_1_PWM + 3, WithProtection(), Itself},
    {"Type3Level3Pwm", skType3, PB_LEVEL_1_PWM + 4, WithProtection(), Itself},
    {"Type3Level3Time", skType3, PB_LEVEL_1_PWM + 5, WithProtection(), Itself},
    {"Type4Pwm", skType4, PB_PWM_1, {}, AtLeast100},
    {"Type4Flags", skType4, PB_FLAGS, {}, Itself, true},
    {"Type4ProtectionTime", skType4, PB_PROTECTION_TIME, {}, Itself},
};

class CodecRoundTripTable : public ::testing::TestWithParam<RoundTripField> {};

// Every value of the field is decoded over controls that held another value,
// then encoded into a block whose byte was overwritten (except where the
// encoder merges bits): what comes back is the control's own doing, never the
// old byte left in place.
TEST_P(CodecRoundTripTable, EveryByteValueComesBackAsItselfOrItsControlsBound) {
  const RoundTripField& field = GetParam();
  auto decode = [&](ParamPages& pages, const ParamBlock& block) {
    field.kind == skType3 ? pages.ShowParameters(block) : pages.ShowParametersType4(block);
  };
  for (int value = 0; value < 256; ++value) {
    ParamBlock block = field.base;
    ParamBlock other = field.base;
    block[field.offset] = static_cast<std::uint8_t>(value);
    other[field.offset] = static_cast<std::uint8_t>(~value);
    ParamPages pages;
    decode(pages, other);
    decode(pages, block);
    if (!field.bits) block[field.offset] = static_cast<std::uint8_t>(~value);
    if (field.kind == skType3)
      pages.CollectParameters(block);
    else
      pages.CollectParametersType4(block);
    EXPECT_EQ(block[field.offset], field.back(value)) << "value " << value;
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, CodecRoundTripTable, ::testing::ValuesIn(ROUND_TRIP_FIELDS),
                         [](const auto& param) { return std::string(param.param.name); });

// What a one-decimal spin box does with a value it is given: it keeps it
// rounded to its decimals and within its range, and reports a change of its
// own value at once, whoever set it.
struct SpinBoxLike {
  SpinBoxLike(double low, double high) : min(low), max(high) {}

  double min, max;
  double value = 0;
  std::function<void(double)> valueChanged;

  void SetValue(double v) {
    v = std::clamp(std::round(v * 10) / 10, min, max);
    if (v == value) return;
    value = v;
    if (valueChanged) valueChanged(v);
  }
};

// A spin edit mirrored as Controls.h asks: model updates are copied in under
// the guard, the box's own value goes back only on a user edit, and the text
// shown is the model's.
class SpinMirror {
 public:
  SpinMirror(SpinEdit& edit, MirrorGuard& guard, char separator)
      : edit_(edit), guard_(guard), separator_(separator), box_(edit.Min(), edit.Max()) {
    box_.valueChanged = [this](double v) {
      if (!guard_.Active()) edit_.SetUserValue(v);
    };
    subscription_ = edit_.observers.Add([this] { Update(); });
    Update();
  }

  // The user types a value that differs from the one shown.
  void UserTypes(double v) { box_.SetValue(v); }
  const std::string& Shown() const { return shown_; }
  double BoxValue() const { return box_.value; }

 private:
  void Update() {
    MirrorGuard::Hold hold(guard_);
    box_.SetValue(edit_.Value());
    shown_ = edit_.DisplayText(separator_);
  }

  SpinEdit& edit_;
  MirrorGuard& guard_;
  char separator_;
  SpinBoxLike box_;
  std::string shown_;
  Subscription subscription_;
};

TEST(CodecMirrorTest, MirroredLevelsShowRoundedAndEncodeBackUnchanged) {
  // None of these levels has one decimal: the box rounds 1.428 s to 1.4 and
  // 39.2157 % to 39.2, and keeps 23.5 % and 26.01 s inside its range.
  ParamBlock block = BlockWith({{PB_FLAGS, FLAG_OVERLOAD},
                                {PB_LEVEL_1_PWM, 100},
                                {PB_LEVEL_1_PWM + 1, 14},
                                {PB_LEVEL_1_PWM + 2, 77},
                                {PB_LEVEL_1_PWM + 3, 49},
                                {PB_LEVEL_1_PWM + 4, 60},
                                {PB_LEVEL_1_PWM + 5, 255}});
  ParamPages pages(',');
  MirrorGuard guard;
  std::vector<std::unique_ptr<SpinMirror>> mirrors;
  for (SpinEdit* edit : pages.ProtectionEdits())
    mirrors.push_back(std::make_unique<SpinMirror>(*edit, guard, pages.DecimalSeparator()));

  pages.ShowParameters(block);
  const char* shown[6] = {"39,2 %", "1,4 S", "30,2 %", "5,0 S", "23,5 %", "26,0 S"};
  auto edits = pages.ProtectionEdits();
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(mirrors[i]->Shown(), shown[i]) << i;
    EXPECT_NE(mirrors[i]->BoxValue(), edits[i]->Value()) << i;  // the box did round
  }
  auto levels = [](const ParamBlock& from) {
    return std::vector<int>(from.begin() + PB_LEVEL_1_PWM, from.begin() + PB_LEVEL_1_PWM + 6);
  };
  ParamBlock collected{};  // every level byte must be written anew
  pages.CollectParameters(collected);
  EXPECT_EQ(levels(collected), levels(block));

  // A real edit through the box does reach the model, and only that level.
  mirrors[1]->UserTypes(2.2);
  EXPECT_EQ(pages.edtL1Time.Value(), 2.2);
  EXPECT_EQ(mirrors[1]->Shown(), "2,2 S");
  pages.CollectParameters(collected);
  // 2.2 / 0.102 = 21.6, truncated
  EXPECT_EQ(levels(collected), (std::vector<int>{100, 21, 77, 49, 60, 255}));
}

TEST(CodecMirrorTest, TypingTheShownNumberIsARealEdit) {
  // 1.428 s shows as "1.4 S"; a user value of 1.4 is held as typed and
  // encodes to its own byte, not to the one decoded.
  ParamPages pages;
  pages.ShowParameters(BlockWith({{PB_FLAGS, FLAG_OVERLOAD}, {PB_LEVEL_1_PWM + 1, 14}}));
  ASSERT_EQ(pages.edtL1Time.DisplayText(), "1.4 S");
  int notified = 0;
  Subscription subscription = pages.edtL1Time.observers.Add([&] { ++notified; });
  pages.edtL1Time.SetUserValue(1.4);
  EXPECT_EQ(pages.edtL1Time.Value(), 1.4);
  EXPECT_EQ(pages.edtL1Time.DisplayText(), "1.4 S");
  EXPECT_EQ(notified, 1);
  ParamBlock block{};
  pages.CollectParameters(block);
  EXPECT_EQ(block[PB_LEVEL_1_PWM + 1], 13);
}

TEST(CodecProtectionTest, OffClearsBitSevenKeepsLevelBytesAndSpinValues) {
  ParamBlock block =
      BlockWith({{PB_FLAGS, 0x80}, {53, 1}, {54, 2}, {55, 3}, {56, 250}, {57, 5}, {58, 6}});
  ParamPages pages;
  pages.ShowParameters(block);
  EXPECT_TRUE(pages.ckOLpro.Checked());
  for (const SpinEdit* edit : pages.ProtectionEdits()) EXPECT_TRUE(edit->Enabled());
  const double held = pages.edtL2Time.Value();

  // Protection off in the next block: the fields are disabled, values kept.
  ParamBlock off = block;
  off[PB_FLAGS] = 0x00;
  off[56] = 9;
  pages.ShowParameters(off);
  EXPECT_FALSE(pages.ckOLpro.Checked());
  for (const SpinEdit* edit : pages.ProtectionEdits()) EXPECT_FALSE(edit->Enabled());
  EXPECT_EQ(pages.edtL2Time.Value(), held);

  pages.ShowParameters(block);
  pages.ckOLpro.SetChecked(false);
  pages.CollectParameters(block);
  EXPECT_EQ(block[PB_FLAGS] & 0x80, 0);
  const std::uint8_t kept[6] = {1, 2, 3, 250, 5, 6};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(block[53 + i], kept[i]) << i;
}

// Offsets of a type-3 block that the codec writes; byte 37 is owned whole.
const std::set<std::size_t>& Type3Owned() {
  static const std::set<std::size_t> owned = {0,  1,  2,  3,  4,  5,  6,  10, 11,
                                              12, 15, 17, 18, 19, 37, 39, 40, 41,
                                              42, 43, 44, 53, 54, 55, 56, 57, 58};
  return owned;
}

TEST(CodecMergeTest, BytesOutsideTheMapAreCarriedThrough) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 50; ++round) {
    ParamBlock original;
    for (auto& byte : original) byte = static_cast<std::uint8_t>(random());

    ParamPages pages;
    ParamBlock block = original;
    pages.ShowParameters(block);
    EXPECT_EQ(block, original);  // decoding never writes
    pages.CollectParameters(block);
    for (std::size_t i = 0; i < block.size(); ++i)
      if (!Type3Owned().count(i)) {
        EXPECT_EQ(block[i], original[i]) << "type 3, offset " << i;
      }

    ParamBlock block4 = original;
    pages.ShowParametersType4(block4);
    pages.CollectParametersType4(block4);
    for (std::size_t i = 0; i < block4.size(); ++i) {
      if (i == PB_PWM_1 || i == PB_PROTECTION_TIME) continue;
      std::uint8_t mask = i == PB_FLAGS ? 0xFC : 0xFF;
      EXPECT_EQ(block4[i] & mask, original[i] & mask) << "type 4, offset " << i;
    }
    // A decoded type-4 block encodes back unchanged unless its PWM byte lies
    // below the track bar's range.
    if (original[PB_PWM_1] >= 100) {
      EXPECT_EQ(block4, original);
    }
  }
}

TEST(CodecType4Test, DecodeAndEncodeTouchOnlyTheirOwnPage) {
  ParamPages pages;
  ParamBlock block = BlockWith({{PB_FLAGS, 0x02},
                                {PB_PWM_1, 180},
                                {PB_PROTECTION_TIME, 61},
                                {PB_ANGLE, 99},
                                {PB_SENSITIVITY, 0x40}});
  pages.ShowParametersType4(block);
  EXPECT_TRUE(pages.ck1.Checked());
  EXPECT_EQ(pages.rztr3.Position(), 180);
  EXPECT_EQ(pages.rztr2.Position(), 61);
  EXPECT_EQ(pages.lbl12.Caption(), "ProPTL: 6.1 s");
  EXPECT_EQ(pages.lbl13.Caption(), "PWM Power: 70.6 %");
  EXPECT_FALSE(pages.ckInv.Checked());
  EXPECT_EQ(pages.rztrAngle.Position(), 21);
  EXPECT_EQ(pages.rztrSensi.Position(), 1);

  // An out-of-range PWM byte comes back at the bound.
  pages.ShowParametersType4(BlockWith({{PB_PWM_1, 7}}));
  EXPECT_EQ(pages.rztr3.Position(), 100);

  pages.ck1.SetChecked(false);
  pages.rztr3.SetPosition(222);
  pages.rztr2.SetPosition(0);
  pages.CollectParametersType4(block);
  EXPECT_EQ(block[PB_FLAGS], 0x01);
  EXPECT_EQ(block[PB_PWM_1], 222);
  EXPECT_EQ(block[PB_PROTECTION_TIME], 0);
  EXPECT_EQ(block[PB_ANGLE], 99);
  EXPECT_EQ(block[PB_SENSITIVITY], 0x40);

  // The type-3 codec leaves the type-4 controls alone.
  pages.ShowParameters(BlockWith({{PB_FLAGS, 0x02}, {PB_PWM_1, 130}, {PB_PROTECTION_TIME, 9}}));
  EXPECT_FALSE(pages.ck1.Checked());
  EXPECT_EQ(pages.rztr3.Position(), 222);
  EXPECT_EQ(pages.rztr2.Position(), 0);
}

TEST(CodecRoundTripTest, EveryControlSurvivesEncodeAndDecode) {
  ParamPages source;
  source.rztrPPM.SetPosition(1);
  source.rztrAngle.SetPosition(180);
  source.rztrNeutral.SetPosition(-40);
  source.rztrDamping.SetPosition(321);
  source.rztrPWM.SetPosition(201);
  source.rztrSensi.SetPosition(3);
  source.ckSoftStart.SetChecked(true);
  source.ckInv.SetChecked(true);
  source.cbbLostPPM.SetItemIndex(2);
  source.ckOLpro.SetChecked(true);
  source.edtL1PWM.SetUserValue(70);
  source.edtL3Time.SetUserValue(2.0);

  ParamBlock block{};
  source.CollectParameters(block);
  ParamPages copy;
  copy.ShowParameters(block);
  EXPECT_EQ(copy.rztrPPM.Position(), 1);
  EXPECT_EQ(copy.rztrAngle.Position(), 180);
  EXPECT_EQ(copy.rztrNeutral.Position(), -40);
  EXPECT_EQ(copy.rztrDamping.Position(), 321);
  EXPECT_EQ(copy.rztrPWM.Position(), 201);
  EXPECT_EQ(copy.rztrSensi.Position(), 3);
  EXPECT_TRUE(copy.ckSoftStart.Checked());
  EXPECT_TRUE(copy.ckInv.Checked());
  EXPECT_EQ(copy.cbbLostPPM.ItemIndex(), 2);
  EXPECT_TRUE(copy.ckOLpro.Checked());
  // Levels come back as the value their byte stands for.
  EXPECT_FLOAT_EQ(static_cast<float>(copy.edtL1PWM.Value()), 69.8039216f);  // byte 178
  EXPECT_DOUBLE_EQ(copy.edtL1Time.Value(), 1.428);                          // byte 14
  EXPECT_DOUBLE_EQ(copy.edtL3Time.Value(), 1.938);                          // byte 19

  ParamBlock again = block;
  copy.CollectParameters(again);
  EXPECT_EQ(again, block);
}

}  // namespace
}  // namespace servoprog::test
