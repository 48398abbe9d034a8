// The editing rules of the parameter pages: label texts, the overload
// protection fields and the Narrow Band / SANWA SSR interlock.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "params/ParamPages.h"

namespace servoprog::test {
namespace {

TEST(ParamPagesStartTest, StartStateAndInitialLabels) {
  ParamPages pages;
  // A fresh page set starts from these bar positions, and the label checks below are derived from
  // them.
  EXPECT_EQ(pages.rztrAngle.Position(), 21);
  EXPECT_EQ(pages.rztrNeutral.Position(), 0);
  EXPECT_EQ(pages.rztrDamping.Position(), 50);
  EXPECT_EQ(pages.rztrPWM.Position(), 100);
  EXPECT_EQ(pages.rztrSensi.Position(), 1);
  EXPECT_EQ(pages.rztrPPM.Position(), 0);
  // The PPM bar and its range label start hidden. The interlock test checks again at its end that
  // the bar never becomes visible.
  EXPECT_FALSE(pages.rztrPPM.Visible());
  EXPECT_FALSE(pages.lbl1.Visible());
  EXPECT_EQ(pages.cbbLostPPM.Text(), "Release");
  EXPECT_EQ(pages.cbbLostPPM.Items(),
            (std::vector<std::string>{"Release", "Keep Position", "Go Neutral Position"}));
  // Every check box starts unchecked and enabled, so neither the Narrow Band / SANWA SSR interlock
  // nor overload protection is active before the first click. The caption tags each failure with
  // the box that caused it.
  for (CheckBox* box :
       {&pages.ckSoftStart, &pages.ckInv, &pages.ckNB, &pages.ckSSR, &pages.ckOLpro, &pages.ck1}) {
    EXPECT_FALSE(box->Checked()) << box->Caption();
    EXPECT_TRUE(box->Enabled()) << box->Caption();
  }
  // The expected start values follow the order in which ProtectionEdits() returns the six fields,
  // so index i pairs each field with its value.
  const double values[6] = {60, 1.5, 40, 5, 29, 10.5};
  auto edits = pages.ProtectionEdits();
  for (std::size_t i = 0; i < edits.size(); ++i) {
    EXPECT_EQ(edits[i]->Value(), values[i]) << i;
    // The protection fields stay disabled until ckOLpro is checked (see OverloadProtectionTest).
    EXPECT_FALSE(edits[i]->Enabled()) << i;
    // The fields alternate: even indices are percentages stepped by 0.1, odd indices are times
    // stepped by 0.2.
    EXPECT_EQ(edits[i]->DisplayFormat(), i % 2 == 0 ? "0.0 %" : "0.0 S");
    EXPECT_EQ(edits[i]->Increment(), i % 2 == 0 ? 0.1 : 0.2);
  }
  EXPECT_EQ(pages.rztr3.Position(), 100);
  EXPECT_EQ(pages.rztr2.Position(), 60);

  EXPECT_EQ(pages.lbl1.Caption(), "PPM Range: 500~2500 us");
  EXPECT_EQ(pages.lbl2.Caption(), "Servo Angle: 21");
  // The PWM label shows the position as a share of 255. For example, 100 / 255 × 100 = 39.2 %.
  EXPECT_EQ(pages.lbl3.Caption(), "PWM Power: 39.2 %");
  EXPECT_EQ(pages.lbl4.Caption(), "Damping Factor: 50");
  EXPECT_EQ(pages.lbl5.Caption(), "Sensitivity: High");
  EXPECT_EQ(pages.lbl6.Caption(), "Servo Neutral: 0");
  // The type-4 labels keep their design-time captions until their bars move.
  EXPECT_EQ(pages.lbl12.Caption(), "ProPTL:");
  EXPECT_EQ(pages.lbl13.Caption(), "PWM Power:");
}

// The separator passed to the constructor applies to the captions written at construction and to
// every caption a handler or a Show call writes later.
TEST(ParamPagesStartTest, SeparatorGivenAtConstructionIsUsedByEveryLabel) {
  ParamPages pages(',');
  EXPECT_EQ(pages.DecimalSeparator(), ',');
  const Label* labels[] = {&pages.lbl1, &pages.lbl2, &pages.lbl3,  &pages.lbl4,
                           &pages.lbl5, &pages.lbl6, &pages.lbl12, &pages.lbl13};
  // Checks every decimal-bearing label for a point. It runs once after construction and once after
  // the bar moves, check-box toggles and Show calls below.
  auto noPoint = [&](const char* when) {
    for (const Label* label : labels)
      EXPECT_EQ(label->Caption().find('.'), std::string::npos) << when << ": " << label->Caption();
  };
  noPoint("at construction");
  EXPECT_EQ(pages.lbl3.Caption(), "PWM Power: 39,2 %");

  // These moves exercise every handler that formats a decimal, so that noPoint("later") covers
  // each of them.
  pages.rztrPWM.SetPosition(153);
  pages.rztr3.SetPosition(254);
  pages.rztr2.SetPosition(61);
  // Checking and then clearing Narrow Band rescales the angle and rewrites lbl2 and the range
  // label lbl1 without a decimal.
  pages.ckNB.SetChecked(true);
  pages.ckNB.SetChecked(false);
  pages.ShowParameters(ParamBlock{});
  pages.ShowParametersType4(ParamBlock{});
  EXPECT_EQ(pages.lbl3.Caption(), "PWM Power: 39,2 %");  // the decoded PWM 0, kept at 100
  EXPECT_EQ(pages.lbl13.Caption(), "PWM Power: 39,2 %");
  // An all-zero block puts the protection-time bar at 0, which is shown as 0,0 s.
  EXPECT_EQ(pages.lbl12.Caption(), "ProPTL: 0,0 s");
  // Moving back to 153 after the Show calls reset the bar to 100 is a real change, so the handler
  // runs again: 153 / 255 = 60,0 %.
  pages.rztrPWM.SetPosition(153);
  EXPECT_EQ(pages.lbl3.Caption(), "PWM Power: 60,0 %");
  noPoint("later");
}

// Describes one label case: which bar to move through a pointer-to-member, the position to set,
// which label to read and the exact caption expected.
struct LabelCase {
  const char* name;
  TrackBar ParamPages::*bar;
  int position;
  Label ParamPages::*label;
  const char* text;
};

// Prints only the case name, so gtest failure messages name the case instead of dumping its bytes.
void PrintTo(const LabelCase& c, std::ostream* out) {
  *out << c.name;
}

class LabelTextTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTextTest, HandlerWritesTheWholeText) {
  const LabelCase& c = GetParam();
  ParamPages pages;
  // Move away first, so the case's position is always a real change.
  TrackBar& bar = pages.*c.bar;
  // For example, Neutral0 starts at 0 == Min(), so the bar first goes to Max() and the handler
  // still fires when it returns to 0.
  bar.SetPosition(c.position == bar.Min() ? bar.Max() : bar.Min());
  bar.SetPosition(c.position);
  EXPECT_EQ((pages.*c.label).Caption(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, LabelTextTest,
    ::testing::Values(
        LabelCase{"Ppm0", &ParamPages::rztrPPM, 0, &ParamPages::lbl1, "PPM Range: 500~2500 us"},
        LabelCase{"Ppm1", &ParamPages::rztrPPM, 1, &ParamPages::lbl1, "PPM Range: 900~2100 us"},
        LabelCase{"Ppm2", &ParamPages::rztrPPM, 2, &ParamPages::lbl1, "PPM Range: 1100~1900 us"},
        LabelCase{"Angle1", &ParamPages::rztrAngle, 1, &ParamPages::lbl2, "Servo Angle: 1"},
        LabelCase{"Angle255", &ParamPages::rztrAngle, 255, &ParamPages::lbl2, "Servo Angle: 255"},
        LabelCase{"NeutralMinus5", &ParamPages::rztrNeutral, -5, &ParamPages::lbl6,
                  "Servo Neutral: -5"},
        LabelCase{"Neutral127", &ParamPages::rztrNeutral, 127, &ParamPages::lbl6,
                  "Servo Neutral: 127"},
        LabelCase{"Neutral0", &ParamPages::rztrNeutral, 0, &ParamPages::lbl6, "Servo Neutral: 0"},
        LabelCase{"Pwm100", &ParamPages::rztrPWM, 100, &ParamPages::lbl3, "PWM Power: 39.2 %"},
        LabelCase{"Pwm153", &ParamPages::rztrPWM, 153, &ParamPages::lbl3, "PWM Power: 60.0 %"},
        LabelCase{"Pwm255", &ParamPages::rztrPWM, 255, &ParamPages::lbl3, "PWM Power: 100.0 %"},
        LabelCase{"Damping600", &ParamPages::rztrDamping, 600, &ParamPages::lbl4,
                  "Damping Factor: 600"},
        LabelCase{"Sensitivity0", &ParamPages::rztrSensi, 0, &ParamPages::lbl5,
                  "Sensitivity: Ultra High"},
        LabelCase{"Sensitivity1", &ParamPages::rztrSensi, 1, &ParamPages::lbl5,
                  "Sensitivity: High"},
        LabelCase{"Sensitivity2", &ParamPages::rztrSensi, 2, &ParamPages::lbl5,
                  "Sensitivity: Midium"},
        LabelCase{"Sensitivity3", &ParamPages::rztrSensi, 3, &ParamPages::lbl5, "Sensitivity: Low"},
        LabelCase{"Type4Pwm100", &ParamPages::rztr3, 100, &ParamPages::lbl13, "PWM Power: 39.2 %"},
        LabelCase{"Type4Pwm254", &ParamPages::rztr3, 254, &ParamPages::lbl13, "PWM Power: 99.6 %"},
        LabelCase{"ProtectionTime60", &ParamPages::rztr2, 60, &ParamPages::lbl12, "ProPTL: 6.0 s"},
        LabelCase{"ProtectionTime0", &ParamPages::rztr2, 0, &ParamPages::lbl12, "ProPTL: 0.0 s"},
        LabelCase{"ProtectionTime255", &ParamPages::rztr2, 255, &ParamPages::lbl12,
                  "ProPTL: 25.5 s"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Checking ckOLpro only enables the six fields; it must leave every value exactly as it was.
TEST(OverloadProtectionTest, EnablesTheSixFieldsWithoutChangingValues) {
  ParamPages pages;
  // A non-default value set by hand, so the comparison shows that enabling keeps whatever the
  // field held rather than restoring a default.
  pages.edtL2Time.SetValue(83 * 0.102);
  std::vector<double> before;
  for (const SpinEdit* edit : pages.ProtectionEdits()) before.push_back(edit->Value());

  pages.ckOLpro.SetChecked(true);
  std::vector<double> after;
  for (const SpinEdit* edit : pages.ProtectionEdits()) {
    EXPECT_TRUE(edit->Enabled());
    after.push_back(edit->Value());
  }
  EXPECT_EQ(after, before);

  pages.ckOLpro.SetChecked(false);
  // Clearing the box disables all six fields again.
  for (const SpinEdit* edit : pages.ProtectionEdits()) EXPECT_FALSE(edit->Enabled());
}

// One step of an interlock case: a program step on a control.
struct Step {
  // Chooses which control the step drives. For kNB and kSSR, value is treated as a bool (non-zero
  // means checked); otherwise it is the new bar position.
  enum What { kAngle, kNB, kSSR, kPPM } what;
  int value;
};

// Expected end state after the steps run: the angle bar position, the checked and enabled flags of
// both mode boxes, and the exact range caption.
struct InterlockCase {
  const char* name;
  std::vector<Step> steps;
  int angle;
  bool nb, ssr;
  bool nbEnabled, ssrEnabled;
  const char* range;
};

void PrintTo(const InterlockCase& c, std::ostream* out) {
  *out << c.name;
}

class InterlockTest : public ::testing::TestWithParam<InterlockCase> {};

TEST_P(InterlockTest, ModesExcludeEachOtherAndRescaleTheAngle) {
  const InterlockCase& c = GetParam();
  ParamPages pages;
  for (const Step& step : c.steps) {
    switch (step.what) {
      case Step::kAngle:
        pages.rztrAngle.SetPosition(step.value);
        break;
      case Step::kNB:
        // SetChecked goes through the box's OnClick rule, as a user click would, so the interlock
        // reacts to each step.
        pages.ckNB.SetChecked(step.value != 0);
        break;
      case Step::kSSR:
        pages.ckSSR.SetChecked(step.value != 0);
        break;
      case Step::kPPM:
        pages.rztrPPM.SetPosition(step.value);
        break;
    }
  }
  EXPECT_EQ(pages.rztrAngle.Position(), c.angle);
  // The angle label must follow every rescale the interlock makes, not only direct bar moves.
  EXPECT_EQ(pages.lbl2.Caption(), "Servo Angle: " + std::to_string(c.angle));
  EXPECT_EQ(pages.ckNB.Checked(), c.nb);
  EXPECT_EQ(pages.ckSSR.Checked(), c.ssr);
  EXPECT_EQ(pages.ckNB.Enabled(), c.nbEnabled);
  EXPECT_EQ(pages.ckSSR.Enabled(), c.ssrEnabled);
  EXPECT_EQ(pages.lbl1.Caption(), c.range);
  EXPECT_FALSE(pages.rztrPPM.Visible());
}

using S = Step;
// Narrow Band halves the angle with integer truncation (21 → 10) and doubles it when cleared (10 →
// 20). SSR divides by 2.47 and truncates (100 → 40) and multiplies back when cleared (40 → 98). A
// restored angle is capped at the bar maximum: 200 × 2 → 255. Each mode disables the other box, a
// refused check leaves its box unchecked, and the range label switches to the mode's fixed range.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterlockTest,
    ::testing::Values(
        InterlockCase{
            "NbHalves", {{S::kNB, 1}}, 10, true, false, true, false, "PPM Range: 450~1050 us"},
        InterlockCase{"NbBackDoubles",
                      {{S::kNB, 1}, {S::kNB, 0}},
                      20,
                      false,
                      false,
                      true,
                      true,
                      "PPM Range: 500~2500 us"},
        InterlockCase{"SsrOn",
                      {{S::kAngle, 100}, {S::kSSR, 1}},
                      40,
                      false,
                      true,
                      false,
                      true,
                      "PPM Range: 130~470 us"},
        InterlockCase{"SsrBack",
                      {{S::kAngle, 100}, {S::kSSR, 1}, {S::kSSR, 0}},
                      98,
                      false,
                      false,
                      true,
                      true,
                      "PPM Range: 500~2500 us"},
        // 247 x (1/2.47) held in extended precision lies just below 100.
        InterlockCase{"SsrTruncates",
                      {{S::kAngle, 247}, {S::kSSR, 1}},
                      99,
                      false,
                      true,
                      false,
                      true,
                      "PPM Range: 130~470 us"},
        InterlockCase{"NbAtMinimum",
                      {{S::kAngle, 1}, {S::kNB, 1}},
                      1,
                      true,
                      false,
                      true,
                      false,
                      "PPM Range: 450~1050 us"},
        InterlockCase{"SsrAtMinimum",
                      {{S::kAngle, 1}, {S::kSSR, 1}},
                      1,
                      false,
                      true,
                      false,
                      true,
                      "PPM Range: 130~470 us"},
        InterlockCase{"NbClearedAtMaximum",
                      {{S::kNB, 1}, {S::kAngle, 200}, {S::kNB, 0}},
                      255,
                      false,
                      false,
                      true,
                      true,
                      "PPM Range: 500~2500 us"},
        InterlockCase{"SsrClearedAtMaximum",
                      {{S::kSSR, 1}, {S::kAngle, 200}, {S::kSSR, 0}},
                      255,
                      false,
                      false,
                      true,
                      true,
                      "PPM Range: 500~2500 us"},
        InterlockCase{"RangeLabelReturnsToPosition",
                      {{S::kPPM, 1}, {S::kNB, 1}, {S::kNB, 0}},
                      20,
                      false,
                      false,
                      true,
                      true,
                      "PPM Range: 900~2100 us"},
        InterlockCase{"NbRefusedWhileSsr",
                      {{S::kAngle, 100}, {S::kSSR, 1}, {S::kNB, 1}},
                      40,
                      false,
                      true,
                      false,
                      true,
                      "PPM Range: 130~470 us"},
        InterlockCase{"SsrRefusedWhileNb",
                      {{S::kAngle, 100}, {S::kNB, 1}, {S::kSSR, 1}},
                      50,
                      true,
                      false,
                      true,
                      false,
                      "PPM Range: 450~1050 us"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// With SSR on, checking Narrow Band is refused by clearing it from inside the rule. That clearing
// fires OnClick a second time, and the rule must then stop rather than recurse.
TEST(InterlockReentryTest, ClearingInsideTheRuleRunsItOnceMoreAndStops) {
  ParamPages pages;
  pages.ckSSR.SetChecked(true);
  int nbClicks = 0;
  std::vector<bool> nbStates;
  // The observer records the box state on every change. The subscription keeps it registered for
  // the rest of the test.
  Subscription subscription =
      pages.ckNB.observers.Add([&] { nbStates.push_back(pages.ckNB.Checked()); });
  // Keeps a copy of the installed rule so the wrapper below can count calls and still run it.
  auto rule = pages.ckNB.OnClick;
  pages.ckNB.OnClick = [&] {
    ++nbClicks;
    rule();
  };
  int angle = pages.rztrAngle.Position();
  pages.ckNB.SetChecked(true);
  EXPECT_EQ(nbClicks, 2);  // the check, then the clearing
  EXPECT_EQ(nbStates, (std::vector<bool>{true, false}));
  // The angle is unchanged, so the refused Narrow Band check never halved it.
  EXPECT_EQ(pages.rztrAngle.Position(), angle);
}

}  // namespace
}  // namespace servoprog::test
