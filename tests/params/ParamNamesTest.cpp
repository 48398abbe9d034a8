// NAME=VALUE settings applied through the controls and their rules, and the
// listing of current values.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "params/ParamNames.h"

namespace servoprog::test {
namespace {

std::map<std::string, std::string> Values(const ParamPages& pages, TServoKind kind) {
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : CurrentValues(pages, kind)) values[name] = ValueText(value);
  return values;
}

struct SettingCase {
  const char* name;
  TServoKind kind;
  std::vector<std::pair<std::string, std::string>> settings;  // all but the last succeed
  const char* error;  // in the last setting's error; nullptr when it succeeds too
  std::vector<std::pair<std::string, std::string>> expect;  // values afterwards
};

void PrintTo(const SettingCase& c, std::ostream* out) {
  *out << c.name;
}

class ApplySettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ApplySettingTest, AppliesThroughTheRulesOrRefusesChangingNothing) {
  const SettingCase& c = GetParam();
  ParamPages pages;
  for (std::size_t i = 0; i + 1 < c.settings.size(); ++i)
    ASSERT_EQ(ApplySetting(pages, c.kind, c.settings[i].first, c.settings[i].second), std::nullopt);
  const auto before = Values(pages, c.kind);
  const auto& last = c.settings.back();
  auto error = ApplySetting(pages, c.kind, last.first, last.second);
  if (c.error == nullptr) {
    EXPECT_EQ(error, std::nullopt) << *error;
  } else {
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    EXPECT_EQ(Values(pages, c.kind), before);
  }
  auto values = Values(pages, c.kind);
  for (const auto& [name, text] : c.expect) EXPECT_EQ(values[name], text) << name;
}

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

TEST(CurrentValuesTest, NamesInOrderAndTypedValues) {
  ParamPages pages;
  ParamBlock block{};
  block[PB_FLAGS] = FLAG_OVERLOAD | FLAG_LOST_ACT;
  block[PB_LEVEL_1_PWM] = 100;     // 39.2156... %
  block[PB_LEVEL_1_PWM + 1] = 15;  // 1.53 s
  pages.ShowParameters(block);

  auto values = CurrentValues(pages, skType3);
  std::vector<std::string> names;
  for (const auto& entry : values) names.push_back(entry.first);
  EXPECT_EQ(names, ParamNamesOf(skType3));
  EXPECT_EQ(names.size(), 18u);
  EXPECT_EQ(ParamNamesOf(skType4),
            (std::vector<std::string>{"pwm_power", "protection_time", "inversion"}));
  EXPECT_TRUE(ParamNamesOf(skType2).empty());

  auto find = [&](const std::string& name) {
    for (const auto& entry : values)
      if (entry.first == name) return entry.second;
    return ParamValue{};
  };
  EXPECT_EQ(std::get<int>(find("angle")), 1);
  EXPECT_EQ(std::get<bool>(find("overload_protection")), true);
  EXPECT_EQ(std::get<std::string>(find("lost_signal")), "keep");
  EXPECT_DOUBLE_EQ(std::get<double>(find("level1_time")), 1.53);
  EXPECT_EQ(ValueText(find("level1_time")), "1.53");
  EXPECT_EQ(ValueText(find("level1_pwm")), "39.215687");

  // The short text reads back to the same block bytes.
  ParamPages again;
  ASSERT_EQ(ApplySetting(again, skType3, "overload_protection", "on"), std::nullopt);
  ASSERT_EQ(ApplySetting(again, skType3, "level1_pwm", "39.215687"), std::nullopt);
  ASSERT_EQ(ApplySetting(again, skType3, "level1_time", "1.53"), std::nullopt);
  ParamBlock encoded{};
  again.CollectParameters(encoded);
  EXPECT_EQ(encoded[PB_LEVEL_1_PWM], 100);
  EXPECT_EQ(encoded[PB_LEVEL_1_PWM + 1], 15);
}

TEST(KindNameTest, NamesReadBack) {
  for (TServoKind kind : {skNone, skType2, skType3, skType4})
    EXPECT_EQ(ParseKindName(KindName(kind)), kind);
  EXPECT_EQ(ParseKindName("type5"), std::nullopt);
  EXPECT_EQ(KindName(skType3), "type3");
}

}  // namespace
}  // namespace servoprog::test
