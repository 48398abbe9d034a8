// NAME=VALUE settings applied through the controls and their rules, and the
// listing of current values.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "params/ParamNames.h"

namespace servoprog::test {
namespace {

// Turns the CurrentValues listing into a name-to-text map through ValueText, so two snapshots
// compare with ==. Looking up a name the kind does not list gives "", because map operator[]
// inserts an empty string.
std::map<std::string, std::string> Values(const ParamPages& pages, TServoKind kind) {
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : CurrentValues(pages, kind)) values[name] = ValueText(value);
  return values;
}

// One table row for ApplySettingTest. The settings go in order onto fresh default pages, and only
// the last one may be refused.
struct SettingCase {
  const char* name;
  TServoKind kind;
  std::vector<std::pair<std::string, std::string>> settings;  // all but the last succeed
  const char* error;  // in the last setting's error; nullptr when it succeeds too
  std::vector<std::pair<std::string, std::string>> expect;  // values afterwards
};

// Lets gtest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const SettingCase& c, std::ostream* out) {
  *out << c.name;
}

class ApplySettingTest : public ::testing::TestWithParam<SettingCase> {};

// Every case starts from default ParamPages. So an expected value the case never sets, such as
// angle 40 after angle=100, narrow_band on/off and sanwa_ssr on, follows from those defaults and
// the rules between controls.
TEST_P(ApplySettingTest, AppliesThroughTheRulesOrRefusesChangingNothing) {
  const SettingCase& c = GetParam();
  ParamPages pages;
  // The i + 1 < size form applies every setting but the last without subtracting from an unsigned
  // size. ASSERT stops the case at once, because later checks mean nothing if the setup itself was
  // refused.
  for (std::size_t i = 0; i + 1 < c.settings.size(); ++i)
    ASSERT_EQ(ApplySetting(pages, c.kind, c.settings[i].first, c.settings[i].second), std::nullopt);
  // The snapshot is taken after setup, so a refused last setting is shown to leave every value
  // unchanged, not just the one it named.
  const auto before = Values(pages, c.kind);
  // back() needs a non-empty settings list; every row in both tables has at least one setting.
  const auto& last = c.settings.back();
  auto error = ApplySetting(pages, c.kind, last.first, last.second);
  if (c.error == nullptr) {
    // gtest builds the streamed message only when the expectation fails, which is exactly when
    // error holds text to dereference.
    EXPECT_EQ(error, std::nullopt) << *error;
  } else {
    ASSERT_TRUE(error.has_value());
    // Only a fragment of the message is matched. For example, "known: angle," checks that the list
    // of known names starts with angle without fixing the rest of the list.
    EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    // A refusal must be all-or-nothing: the whole listing, not only the named value, must equal
    // the snapshot.
    EXPECT_EQ(Values(pages, c.kind), before);
  }
  // This runs for both outcomes. For a refused case, expect shows the untouched state; in
  // SsrRefusedWhileNarrowBand, sanwa_ssr is still off.
  auto values = Values(pages, c.kind);
  // values[name] gives "" for a name absent from the listing, so a misspelt expected name fails
  // rather than being skipped.
  for (const auto& [name, text] : c.expect) EXPECT_EQ(values[name], text) << name;
}

// The type-3 rows cover the rules between controls. narrow_band halves angle (100 becomes 50).
// narrow_band and sanwa_ssr refuse each other until the other is set off. ppm_range is refused
// while either mode is on. Level settings need overload_protection on. Booleans accept on, off, 1
// or 0 and read back as on or off.
INSTANTIATE_TEST_SUITE_P(
    Type3, ApplySettingTest,
    ::testing::Values(
        SettingCase{"TrackBars",
                    skType3,
                    {{"angle", "255"},
                     {"neutral", "-127"},
                     {"damping", "600"},
                     {"pwm_power", "100"},
                     {"sensitivity", "3"},
                     {"ppm_range", "2"}},
                    nullptr,
                    {{"angle", "255"},
                     {"neutral", "-127"},
                     {"damping", "600"},
                     {"pwm_power", "100"},
                     {"sensitivity", "3"},
                     {"ppm_range", "2"}}},
        SettingCase{"NarrowBandHalvesAngle",
                    skType3,
                    {{"angle", "100"}, {"narrow_band", "on"}},
                    nullptr,
                    {{"angle", "50"}, {"narrow_band", "on"}}},
        SettingCase{"SsrRefusedWhileNarrowBand",
                    skType3,
                    {{"narrow_band", "1"}, {"sanwa_ssr", "on"}},
                    "set narrow_band=off first",
                    {{"sanwa_ssr", "off"}}},
        SettingCase{"NarrowBandRefusedWhileSsr",
                    skType3,
                    {{"sanwa_ssr", "on"}, {"narrow_band", "on"}},
                    "set sanwa_ssr=off first",
                    {{"narrow_band", "off"}, {"sanwa_ssr", "on"}}},
        SettingCase{
            "ClearingTheOtherModeFirstWorks",
            skType3,
            {{"angle", "100"}, {"narrow_band", "on"}, {"narrow_band", "off"}, {"sanwa_ssr", "on"}},
            nullptr,
            {{"angle", "40"}, {"sanwa_ssr", "on"}}},
        SettingCase{"BooleanWords",
                    skType3,
                    {{"soft_start", "1"}, {"reverse", "on"}, {"soft_start", "0"}},
                    nullptr,
                    {{"soft_start", "off"}, {"reverse", "on"}}},
        SettingCase{"BadBoolean", skType3, {{"reverse", "yes"}}, "expected on, off, 1 or 0", {}},
        SettingCase{"AngleBelowRange", skType3, {{"angle", "0"}}, "out of range 1..255", {}},
        SettingCase{
            "NeutralAboveRange", skType3, {{"neutral", "128"}}, "out of range -127..127", {}},
        SettingCase{"NotAWholeNumber",
                    skType3,
                    {{"damping", "60.5"}},
                    "expected a whole number in 50..600",
                    {}},
        SettingCase{"SensitivityRange", skType3, {{"sensitivity", "4"}}, "out of range 0..3", {}},
        SettingCase{"PpmRangeNoEffectInSpecialMode",
                    skType3,
                    {{"narrow_band", "on"}, {"ppm_range", "1"}},
                    "narrow_band or sanwa_ssr",
                    {}},
        SettingCase{"LostSignalWords",
                    skType3,
                    {{"lost_signal", "neutral"}, {"lost_signal", "keep"}},
                    nullptr,
                    {{"lost_signal", "keep"}}},
        SettingCase{"LostSignalUnknownWord",
                    skType3,
                    {{"lost_signal", "stop"}},
                    "expected release, keep or neutral",
                    {}},
        SettingCase{"LevelNeedsProtectionOn",
                    skType3,
                    {{"level1_time", "2"}},
                    "set overload_protection=on first",
                    {{"level1_time", "1.5"}}},
        SettingCase{"Levels",
                    skType3,
                    {{"overload_protection", "on"},
                     {"level1_time", "2.2"},
                     {"level3_pwm", "100"},
                     {"level2_time", "0"}},
                    nullptr,
                    {{"level1_time", "2.2"}, {"level3_pwm", "100"}, {"level2_time", "0"}}},
        SettingCase{"LevelTimeAboveRange",
                    skType3,
                    {{"overload_protection", "on"}, {"level1_time", "10.6"}},
                    "out of range 0..10.5 seconds",
                    {}},
        SettingCase{"LevelPwmBelowRange",
                    skType3,
                    {{"overload_protection", "on"}, {"level2_pwm", "28.9"}},
                    "out of range 29..100 percent",
                    {}},
        SettingCase{"LevelNotANumber",
                    skType3,
                    {{"overload_protection", "on"}, {"level2_pwm", "nan"}},
                    "expected a number",
                    {}},
        SettingCase{"UnknownName",
                    skType3,
                    {{"inversion", "on"}},
                    "unknown parameter 'inversion' for type3; known: angle,",
                    {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Type-4 knows only three names, so a type-3 name such as angle is refused and the message lists
// the three. Its ranges differ: pwm_power=99 is refused against 100..255.
INSTANTIATE_TEST_SUITE_P(
    Type4, ApplySettingTest,
    ::testing::Values(
        SettingCase{"Settings",
                    skType4,
                    {{"pwm_power", "255"}, {"protection_time", "0"}, {"inversion", "on"}},
                    nullptr,
                    {{"pwm_power", "255"}, {"protection_time", "0"}, {"inversion", "on"}}},
        SettingCase{"ProtectionTimeRange",
                    skType4,
                    {{"protection_time", "256"}},
                    "out of range 0..255",
                    {}},
        SettingCase{"PwmRange", skType4, {{"pwm_power", "99"}}, "out of range 100..255", {}},
        SettingCase{"Type3NameUnknown",
                    skType4,
                    {{"angle", "5"}},
                    "known: pwm_power, protection_time, inversion",
                    {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Loads a raw block into the controls with ShowParameters, then checks four things: the listing's
// order, the typed values, their text, and that the text written back through ApplySetting
// rebuilds the same bytes.
TEST(CurrentValuesTest, NamesInOrderAndTypedValues) {
  ParamPages pages;
  ParamBlock block{};
  // The block is value-initialised to zeros. These two flags are the only bits set; as asserted
  // below, they show as overload_protection true and lost_signal "keep".
  block[PB_FLAGS] = FLAG_OVERLOAD | FLAG_LOST_ACT;
  block[PB_LEVEL_1_PWM] = 100;     // 39.2156... %
  block[PB_LEVEL_1_PWM + 1] = 15;  // 1.53 s
  pages.ShowParameters(block);

  auto values = CurrentValues(pages, skType3);
  std::vector<std::string> names;
  for (const auto& entry : values) names.push_back(entry.first);
  // The listing order must match ParamNamesOf exactly, and type3 has 18 names.
  EXPECT_EQ(names, ParamNamesOf(skType3));
  EXPECT_EQ(names.size(), 18u);
  EXPECT_EQ(ParamNamesOf(skType4),
            (std::vector<std::string>{"pwm_power", "protection_time", "inversion"}));
  // type2 has no named parameters; ShownValues for it is empty too.
  EXPECT_TRUE(ParamNamesOf(skType2).empty());

  // Linear lookup over the ordered vector listing. A name not found falls back to a
  // default-constructed ParamValue.
  auto find = [&](const std::string& name) {
    for (const auto& entry : values)
      if (entry.first == name) return entry.second;
    return ParamValue{};
  };
  // With the angle byte zero, angle lists as 1, the bottom of its 1..255 range.
  EXPECT_EQ(std::get<int>(find("angle")), 1);
  EXPECT_EQ(std::get<bool>(find("overload_protection")), true);
  EXPECT_EQ(std::get<std::string>(find("lost_signal")), "keep");
  // level1_time from byte 15 is the double 1.53, and its text stays short. level1_pwm from byte
  // 100 keeps six decimals, "39.215687".
  EXPECT_DOUBLE_EQ(std::get<double>(find("level1_time")), 1.53);
  EXPECT_EQ(ValueText(find("level1_time")), "1.53");
  EXPECT_EQ(ValueText(find("level1_pwm")), "39.215687");

  // The short text reads back to the same block bytes.
  ParamPages again;
  // Level settings are refused until overload_protection is on (see LevelNeedsProtectionOn), so it
  // must come first.
  ASSERT_EQ(ApplySetting(again, skType3, "overload_protection", "on"), std::nullopt);
  // Proves the six-decimal text is precise enough to land on byte 100 again.
  ASSERT_EQ(ApplySetting(again, skType3, "level1_pwm", "39.215687"), std::nullopt);
  ASSERT_EQ(ApplySetting(again, skType3, "level1_time", "1.53"), std::nullopt);
  ParamBlock encoded{};
  // CollectParameters goes the opposite way to ShowParameters, writing the controls' state into
  // block bytes.
  again.CollectParameters(encoded);
  EXPECT_EQ(encoded[PB_LEVEL_1_PWM], 100);
  EXPECT_EQ(encoded[PB_LEVEL_1_PWM + 1], 15);
}

// Values typed as the window shows them reach the positions and numbers the
// raw forms do; a value that moves says so once.
struct UnitCase {
  const char* name;
  TServoKind kind;
  // The setting's name; the test also expects it inside any refusal message and any note.
  const char* parameter;
  const char* value;
  const char* raw;    // the raw value afterwards; nullptr when refused
  const char* moved;  // in the note; "" when no note is expected
};

// Prints only the case name in test output.
void PrintTo(const UnitCase& c, std::ostream* out) {
  *out << c.name;
}

class UnitSettingTest : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitSettingTest, TakesTheWindowsUnits) {
  const UnitCase& c = GetParam();
  ParamPages pages;
  // Type-3 level settings need overload_protection on, so it is set first. Type-4 has no such
  // switch.
  if (c.kind == skType3) {
    ASSERT_EQ(ApplySetting(pages, c.kind, "overload_protection", "on"), std::nullopt);
  }
  const auto before = Values(pages, c.kind);
  // A sentinel that shows whether ApplySetting wrote the note at all; an exact value must leave it
  // as set here.
  std::string moved = "untouched";
  // The fifth argument receives the note about a value moved to the nearest position.
  auto error = ApplySetting(pages, c.kind, c.parameter, c.value, &moved);
  if (c.raw == nullptr) {
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(c.parameter), std::string::npos) << *error;
    EXPECT_EQ(Values(pages, c.kind), before);
    EXPECT_EQ(moved, "untouched");
    return;
  }
  ASSERT_EQ(error, std::nullopt) << *error;
  // Compared in the raw form. For example, 78.4% becomes 200, since 200/255 is about 78.43 %.
  EXPECT_EQ(Values(pages, c.kind)[c.parameter], c.raw);
  // An empty moved field means no note is expected.
  if (*c.moved == '\0') {
    EXPECT_EQ(moved, "untouched");
  } else {
    EXPECT_NE(moved.find(c.parameter), std::string::npos) << moved;
    // The note must name both the parameter and the shown value with its position, e.g. "78.4 %
    // (position 200)".
    EXPECT_NE(moved.find(c.moved), std::string::npos) << moved;
  }
}

// Worked cases. 78.3% is not a shown value, so it moves to the nearest position, 200. 150% clamps
// to 255 and 10% to 100, the pwm_power range. Sensitivity words ignore case: Ultra_High is 0, High
// 1, Low 3. protection_time 5.0 s is position 50, and 30 s clamps to 255, shown as 25.5 s. A unit
// that does not belong to the parameter, such as s for a percentage, is refused.
INSTANTIATE_TEST_SUITE_P(
    Units, UnitSettingTest,
    ::testing::Values(
        UnitCase{"PwmPercent", skType3, "pwm_power", "78.4%", "200", ""},
        UnitCase{"PwmPercentSpaced", skType3, "pwm_power", "78.4 %", "200", ""},
        UnitCase{"PwmRaw", skType3, "pwm_power", "200", "200", ""},
        UnitCase{"PwmNearest", skType3, "pwm_power", "78.3%", "200", "78.4 % (position 200)"},
        UnitCase{"PwmAboveRange", skType3, "pwm_power", "150%", "255", "100.0 % (position 255)"},
        UnitCase{"PwmBelowRange", skType3, "pwm_power", "10%", "100", "39.2 % (position 100)"},
        UnitCase{"PwmWrongUnit", skType3, "pwm_power", "78.4s", nullptr, ""},
        UnitCase{"SensitivityWord", skType3, "sensitivity", "high", "1", ""},
        UnitCase{"SensitivityTwoWords", skType3, "sensitivity", "Ultra_High", "0", ""},
        UnitCase{"SensitivityLow", skType3, "sensitivity", "LOW", "3", ""},
        UnitCase{"SensitivityUnknownWord", skType3, "sensitivity", "highest", nullptr, ""},
        UnitCase{"PpmRangeAsShown", skType3, "ppm_range", "900~2100 us", "1", ""},
        UnitCase{"LevelTimeSeconds", skType3, "level1_time", "1.5s", "1.5", ""},
        UnitCase{"LevelTimeWindowUnit", skType3, "level2_time", "2.5 S", "2.5", ""},
        UnitCase{"LevelPwmPercent", skType3, "level1_pwm", "55%", "55", ""},
        UnitCase{"LevelTimeWrongUnit", skType3, "level1_time", "1.5%", nullptr, ""},
        UnitCase{"ProtectionSeconds", skType4, "protection_time", "5.0s", "50", ""},
        UnitCase{"ProtectionWholeSeconds", skType4, "protection_time", "5 s", "50", ""},
        UnitCase{"ProtectionNearest", skType4, "protection_time", "5.04s", "50",
                 "5.0 s (position 50)"},
        UnitCase{"ProtectionAboveRange", skType4, "protection_time", "30s", "255",
                 "25.5 s (position 255)"},
        UnitCase{"Type4PwmPercent", skType4, "pwm_power", "78.4%", "200", ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Every shown text of a track bar, typed back, gives the position it shows.
TEST(UnitSettingTest, EveryShownTrackTextReadsBackToItsPosition) {
  // A member pointer to the bar behind a named parameter, so one loop covers five bars across both
  // kinds.
  struct Track {
    TServoKind kind;
    const char* name;
    TrackBar ParamPages::*control;
  };
  for (const Track& track : {Track{skType3, "pwm_power", &ParamPages::rztrPWM},
                             Track{skType3, "sensitivity", &ParamPages::rztrSensi},
                             Track{skType3, "ppm_range", &ParamPages::rztrPPM},
                             Track{skType4, "pwm_power", &ParamPages::rztr3},
                             Track{skType4, "protection_time", &ParamPages::rztr2}}) {
    // typed is reused across positions, so each setting must move its bar from the previous
    // position, not from a default.
    ParamPages shown;
    ParamPages typed;
    TrackBar& bar = shown.*track.control;
    // Walks the inclusive range Min..Max.
    for (int position = bar.Min(); position <= bar.Max(); ++position) {
      bar.SetPosition(position);
      std::string text;
      // Takes the shown text for this name from the window-style listing.
      for (const auto& [name, value] : ShownValues(shown, track.kind)) {
        if (name == track.name) text = value;
      }
      std::string moved;
      ASSERT_EQ(ApplySetting(typed, track.kind, track.name, text, &moved), std::nullopt) << text;
      EXPECT_EQ((typed.*track.control).Position(), position) << track.name << " " << text;
      // Every shown text is an exact position, so no note may be written.
      EXPECT_EQ(moved, "") << text;
    }
  }
}

// Checks the window texts after three settings on default pages.
TEST(ShownValuesTest, ShowsTheWindowsTexts) {
  ParamPages pages;
  ASSERT_EQ(ApplySetting(pages, skType3, "pwm_power", "200"), std::nullopt);
  ASSERT_EQ(ApplySetting(pages, skType3, "lost_signal", "neutral"), std::nullopt);
  ASSERT_EQ(ApplySetting(pages, skType3, "narrow_band", "on"), std::nullopt);
  std::vector<std::pair<std::string, std::string>> expected3 = {
      {"angle", "10"},  // 21 halved by narrow band
      {"neutral", "0"},
      {"damping", "50"},
      {"pwm_power", "78.4 %"},
      {"sensitivity", "High"},
      {"ppm_range", "450~1050 us"},
      {"soft_start", "off"},
      {"reverse", "off"},
      {"narrow_band", "on"},
      {"sanwa_ssr", "off"},
      {"lost_signal", "Go Neutral Position"},
      {"overload_protection", "off"},
      {"level1_time", "1.5 S"},
      {"level1_pwm", "60.0 %"},
      {"level2_time", "5.0 S"},
      {"level2_pwm", "40.0 %"},
      {"level3_time", "10.5 S"},
      {"level3_pwm", "29.0 %"}};
  // Equality over the whole ordered vector, so an added, dropped or reordered entry fails.
  EXPECT_EQ(ShownValues(pages, skType3), expected3);

  // The type-4 labels still hold their design-time captions before their
  // track bars move; the texts are those the rules write.
  std::vector<std::pair<std::string, std::string>> expected4 = {
      {"pwm_power", "39.2 %"}, {"protection_time", "6.0 s"}, {"inversion", "off"}};
  // The same pages listed as type4 show that kind's three controls.
  EXPECT_EQ(ShownValues(pages, skType4), expected4);
  EXPECT_TRUE(ShownValues(pages, skType2).empty());

  // Pages built with ',' as the decimal separator. Shown texts use it (position 55 shows "5,5 s"),
  // and ApplySetting accepts it ("4,5 s" sets position 45).
  ParamPages comma(',');
  comma.rztr2.SetPosition(55);
  EXPECT_EQ(ShownValues(comma, skType4)[1].second, "5,5 s");
  std::string moved;
  ASSERT_EQ(ApplySetting(comma, skType4, "protection_time", "4,5 s", &moved), std::nullopt);
  EXPECT_EQ(comma.rztr2.Position(), 45);
}

// A word, the names to choose from, and the suggestion expected, or nullopt for none.
struct SuggestionCase {
  const char* word;
  std::vector<std::string> candidates;
  std::optional<std::string> expected;
};

class ClosestNameTest : public ::testing::TestWithParam<SuggestionCase> {};

TEST_P(ClosestNameTest, SuggestsOnlyLikelyMisspellings) {
  const SuggestionCase& c = GetParam();
  // Streams the word so a failing row can be told apart.
  EXPECT_EQ(ClosestName(c.word, c.candidates), c.expected) << c.word;
}

// Suggestions cover one-letter slips (angel, reed, flsh) and a missing suffix (protection becomes
// protection_time). level4_time is one letter from level1_time, level2_time and level3_time, and
// the test expects level1_time, the first of them in the list. An exact known name, a short
// unrelated word or a single letter gives no suggestion.
INSTANTIATE_TEST_SUITE_P(
    Names, ClosestNameTest,
    ::testing::Values(
        SuggestionCase{"pwm_powr", ParamNamesOf(skType3), "pwm_power"},
        SuggestionCase{"angel", ParamNamesOf(skType3), "angle"},
        SuggestionCase{"levle1_time", ParamNamesOf(skType3), "level1_time"},
        SuggestionCase{"level4_time", ParamNamesOf(skType3), "level1_time"},
        SuggestionCase{"protection", ParamNamesOf(skType4), "protection_time"},
        SuggestionCase{"time", ParamNamesOf(skType4), std::nullopt},
        SuggestionCase{"reed", {"info", "read", "write", "flash"}, "read"},
        SuggestionCase{"flsh", {"info", "read", "write", "flash"}, "flash"},
        SuggestionCase{"bogus", ParamNamesOf(skType3), std::nullopt},
        SuggestionCase{"angle", ParamNamesOf(skType3), std::nullopt},
        SuggestionCase{"x", {"info", "read"}, std::nullopt}));

// KindName and ParseKindName must invert each other for all four kinds; an unknown name such as
// "type5" parses to nullopt.
TEST(KindNameTest, NamesReadBack) {
  for (TServoKind kind : {skNone, skType2, skType3, skType4})
    EXPECT_EQ(ParseKindName(KindName(kind)), kind);
  EXPECT_EQ(ParseKindName("type5"), std::nullopt);
  EXPECT_EQ(KindName(skType3), "type3");
}

}  // namespace
}  // namespace servoprog::test
