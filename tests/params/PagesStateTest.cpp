// Control states against a baseline: what counts as changed, what does not
// (a clamped decode nobody touched), and edits put back after a Read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "params/ParamDiff.h"
#include "params/PagesState.h"
#include "params/ParamNames.h"
#include "params/ServoKind.h"

namespace servoprog::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

ParamBlock BlockWith(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  ParamBlock block{};
  for (auto [offset, value] : bytes) block[offset] = value;
  return block;
}

TEST(PagesStateTest, AClampedDecodeNobodyTouchedIsNotAChangeButEachEditIs) {
  ParamPages pages;
  // PWM 50 and angle 0 decode to their bounds: the block written back differs
  // from the one read, yet the user changed nothing.
  const ParamBlock read = BlockWith({{PB_PWM_1, 50}, {PB_ANGLE, 0}, {PB_LEVEL_1_PWM + 1, 14}});
  pages.ShowParameters(read);
  ParamBlock written = read;
  pages.CollectParameters(written);
  ASSERT_FALSE(DiffBlocks(read, written, skType3).empty());
  const PagesState baseline = CaptureState(pages);
  EXPECT_THAT(ChangedControls(baseline, CaptureState(pages)), IsEmpty());

  pages.rztrAngle.SetPosition(pages.rztrAngle.Position() + 3);
  pages.ckInv.SetChecked(!pages.ckInv.Checked());
  pages.cbbLostPPM.SetItemIndex(2);
  EXPECT_THAT(ChangedControls(baseline, CaptureState(pages)),
              UnorderedElementsAre("rztrAngle", "ckInv", "cbbLostPPM"));
  // Moved back: no longer a change.
  pages.rztrAngle.SetPosition(pages.rztrAngle.Position() - 3);
  EXPECT_THAT(ChangedControls(baseline, CaptureState(pages)),
              UnorderedElementsAre("ckInv", "cbbLostPPM"));
}

TEST(PagesStateTest, ALevelTypedAgainIsAChangeBecauseItsByteIsComputedAfresh) {
  ParamPages pages;
  // Protection on (flags bit 7), level 1 time 1.428 s, shown 1.4.
  pages.ShowParameters(BlockWith({{PB_FLAGS, 0x80}, {PB_LEVEL_1_PWM + 1, 14}}));
  ASSERT_TRUE(pages.edtL1Time.Enabled());
  const PagesState baseline = CaptureState(pages);
  pages.edtL1Time.SetUserValue(pages.edtL1Time.Value());
  EXPECT_THAT(ChangedControls(baseline, CaptureState(pages)), ElementsAre("edtL1Time"));
}

TEST(PagesStateTest, EditsReplacedByAReadComeBackExactly) {
  ParamPages pages;
  pages.ShowParameters(BlockWith({{PB_ANGLE, 80}, {PB_PWM_1, 180}, {PB_LEVEL_1_PWM + 1, 14}}));
  // The user's edits: narrow band (which halves the angle), then the angle
  // set again, overload protection on, a level typed, a neutral and a mode.
  pages.ckNB.SetChecked(true);
  pages.rztrAngle.SetPosition(70);
  pages.ckOLpro.SetChecked(true);
  pages.edtL2Time.SetUserValue(3.3);
  pages.rztrNeutral.SetPosition(-12);
  pages.cbbLostPPM.SetItemIndex(1);
  const PagesState edited = CaptureState(pages);
  ParamBlock before{};
  pages.CollectParameters(before);
  const std::string angleLabel = pages.lbl2.Caption();

  // A Read decodes another block over them; putting the edits back restores
  // every control, its labels and what a write would send.
  pages.ShowParameters(BlockWith({{PB_ANGLE, 20}, {PB_FLAGS, 0x00}}));
  ASSERT_NE(CaptureState(pages), edited);
  RestoreState(pages, edited);
  EXPECT_EQ(CaptureState(pages), edited);
  EXPECT_EQ(pages.lbl2.Caption(), angleLabel);
  ParamBlock after{};
  pages.CollectParameters(after);
  EXPECT_EQ(after, before);
}

// A front end keeps a decode's result as its baseline and the state before it
// for an undo: both decodes say when they begin and end, around every change
// they make, even one that changes nothing.
TEST(PagesStateTest, EachDecodeIsToldBeforeItsFirstChangeAndAfterItsLast) {
  struct Case {
    TServoKind kind;
    ParamBlock block;
  };
  const Case cases[] = {
      {skType3, BlockWith({{PB_ANGLE, 80}, {PB_FLAGS, 0x80}, {PB_LEVEL_1_PWM + 1, 14}})},
      {skType4, BlockWith({{PB_PWM_1, 180}, {PB_PROTECTION_TIME, 7}, {PB_FLAGS, FLAG_REVERSE}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KindName(c.kind));
    ParamPages pages;
    const PagesState start = CaptureState(pages);
    std::vector<PagesState> atBegin, atEnd;
    Subscription begins = pages.decodeBegins.Add([&] { atBegin.push_back(CaptureState(pages)); });
    Subscription ends = pages.decodeEnds.Add([&] { atEnd.push_back(CaptureState(pages)); });
    auto decode = [&] {
      if (c.kind == skType3)
        pages.ShowParameters(c.block);
      else
        pages.ShowParametersType4(c.block);
    };
    decode();
    ASSERT_EQ(atBegin.size(), 1u);
    ASSERT_EQ(atEnd.size(), 1u);
    EXPECT_EQ(atBegin[0], start);
    EXPECT_EQ(atEnd[0], CaptureState(pages));
    EXPECT_NE(atEnd[0], start);
    decode();  // the same block again: nothing moves, both are still told
    EXPECT_EQ(atBegin.size(), 2u);
    EXPECT_EQ(atEnd.size(), 2u);
  }
}

}  // namespace
}  // namespace servoprog::test
