// Write from each source, the dry run and the checks before the first
// report, against the virtual adapter on the fake clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "session/SessionRig.h"
#include "session/WriteOperation.h"

namespace servoprog::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::uint8_t WRITE_BLOCK = 0xCB;

// A type-3 servo identified; reports from `silentAt` (counted from the
// adapter's first) unanswered, and `refuseAt` refused, when given.
struct WriteRig : SessionRig {
  VirtualAdapter* adapter = nullptr;
  explicit WriteRig(int silentAt = 0, int refuseAt = 0) {
    SimConfig config;
    config.Servo = MakeServo(3);
    const std::size_t i = Plug(std::move(config));
    adapter = adapters[i].get();
    if (silentAt > 0) adapter->Silent = SimFault::AtReport(silentAt);
    if (refuseAt > 0) adapter->Refuse = SimFault::AtReport(refuseAt);
    Arrive(i);
    Poll();
  }
  Result Write(WriteSource source, WriteOptions options, WriteOutcome& out) {
    return Run(WriteFrom(session, std::move(source), std::move(options), out));
  }
  bool Wrote() const {
    return std::any_of(adapter->Records.begin(), adapter->Records.end(), [](const auto& r) {
      return r.Direction == sdRequest && r.Bytes[1] == WRITE_BLOCK;
    });
  }
  ParamBlock ServoBlock() const {
    ParamBlock block{};
    std::copy(adapter->Servo.Block.begin(), adapter->Servo.Block.end(), block.begin());
    return block;
  }
};

std::vector<std::string> ChangeNames(const std::vector<ParamChange>& changes) {
  std::vector<std::string> names;
  for (const auto& change : changes) names.push_back(change.Name);
  return names;
}

// Every source is checked before the servo is: a bad one is bad input, and
// one that some servo takes passes (its interlocks are checked on the servo).
struct SourceCase {
  const char* name;
  WriteSource source;
  bool accepted;
  const char* reason;
};

class SourceCheck : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceCheck, BeforeTheFirstReport) {
  const SourceCase& c = GetParam();
  const Result checked = CheckWriteSource(c.source);
  EXPECT_EQ(static_cast<bool>(checked), c.accepted) << checked.Reason;
  if (!c.accepted) {
    EXPECT_THAT(checked.Reason, HasSubstr(c.reason));
  }

  // The operation refuses it the same way, with nothing sent.
  WriteRig rig;
  rig.Clear();
  WriteOutcome out;
  const Result result = rig.Write(c.source, {}, out);
  if (!c.accepted) {
    EXPECT_EQ(result.Outcome, ocRefused);
    EXPECT_TRUE(out.BadSource);
    EXPECT_THAT(rig.adapter->Records, IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceCheck,
    ::testing::Values(
        SourceCase{"unknown_name", WriteSource::FromSettings({"bogus=1"}), false,
                   "unknown parameter \"bogus\""},
        SourceCase{"misspelt_name", WriteSource::FromSettings({"angel=90"}), false,
                   "did you mean \"angle\""},
        SourceCase{"out_of_range", WriteSource::FromSettings({"angle=999"}), false, "angle"},
        SourceCase{"no_value", WriteSource::FromSettings({"angle"}), false, "NAME=VALUE"},
        SourceCase{"no_name", WriteSource::FromSettings({"=5"}), false, "NAME=VALUE"},
        SourceCase{"level_time_too_long", WriteSource::FromSettings({"level1_time=99"}), false,
                   "level1_time"},
        SourceCase{"second_setting_bad", WriteSource::FromSettings({"angle=90", "reverse=maybe"}),
                   false, "reverse"},
        SourceCase{"missing_file", WriteSource::FromFile("/nonexistent/servo.svo"), false,
                   "servo.svo"},
        SourceCase{"valid_for_some_servo", WriteSource::FromSettings({"level1_time=2"}), true, ""},
        SourceCase{"type4_setting", WriteSource::FromSettings({"inversion=on"}), true, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// The read after "Servo plug-in!" failed, so the controls hold start values:
// a setting must go onto the servo's own block, read again, or nowhere.
TEST(WriteOperationTest, SettingsAfterAFailedDecodeReadTheBlockAgainAndChangeOnlyThatOne) {
  WriteRig rig(/*silentAt=*/4);
  ASSERT_TRUE(rig.session.ServoPresent);
  ASSERT_FALSE(rig.session.ControlsFromServo);
  const ParamBlock before = rig.ServoBlock();
  rig.Clear();
  WriteOutcome out;
  ASSERT_TRUE(rig.Write(WriteSource::FromSettings({"angle=90"}), {}, out));
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success read parameter!", "Success write parameter!"));
  ParamBlock expected = before;
  expected[PB_ANGLE] = expected[PB_ANGLE_COPY] = 90;
  EXPECT_EQ(rig.ServoBlock(), expected);
}

TEST(WriteOperationTest, NothingIsWrittenWhenTheBlockCannotBeReadAtAll) {
  // The read after "Servo plug-in!" goes unanswered; the second try is refused.
  WriteRig rig(/*silentAt=*/4, /*refuseAt=*/6);
  ASSERT_FALSE(rig.session.ControlsFromServo);
  const ParamBlock before = rig.ServoBlock();
  rig.Clear();
  WriteOutcome out;
  const Result result = rig.Write(WriteSource::FromSettings({"angle=90"}), {}, out);
  EXPECT_EQ(result.Outcome, ocFailed);
  EXPECT_THAT(result.Reason, HasSubstr("nothing was written"));
  // The front end says so: no status-log line of Write said it.
  EXPECT_FALSE(out.Logged);
  EXPECT_FALSE(out.BadSource);
  EXPECT_FALSE(rig.Wrote());
  EXPECT_THAT(rig.view.Log(), Not(Contains(HasSubstr("write parameter"))));
  EXPECT_EQ(rig.ServoBlock(), before);
}

TEST(WriteOperationTest, ADryRunReturnsTheChangesAndWritesNothing) {
  WriteRig rig;
  const ParamBlock before = rig.ServoBlock();
  rig.Clear();
  WriteOutcome out;
  ASSERT_TRUE(rig.Write(WriteSource::FromSettings({"angle=120", "reverse=on"}), {true, {}}, out));
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success read parameter!"));
  EXPECT_FALSE(rig.Wrote());
  EXPECT_EQ(rig.ServoBlock(), before);
  ASSERT_TRUE(out.Current && out.Merged);
  EXPECT_EQ(*out.Current, before);
  EXPECT_THAT(ChangeNames(out.Changes), ElementsAre("angle", "reverse"));
  EXPECT_EQ((*out.Merged)[PB_ANGLE], 120);

  // The same settings written make exactly the block the dry run showed.
  WriteOutcome written;
  ASSERT_TRUE(rig.Write(WriteSource::FromSettings({"angle=120", "reverse=on"}), {}, written));
  EXPECT_EQ(rig.ServoBlock(), *out.Merged);
}

// The read-back after a write: equal is done; a servo that acknowledged the
// write but kept its old block fails, and the differences are named.
TEST(WriteOperationTest, AReadBackSaysWhetherTheServoHoldsWhatWasSent) {
  for (bool ignores : {false, true}) {
    WriteRig rig;
    rig.adapter->Servo.IgnoresWrites = ignores;
    rig.Clear();
    WriteOutcome out;
    const Result result =
        rig.Write(WriteSource::FromSettings({"angle=120"}), {false, {}, true}, out);
    // The controls hold this servo's values already: written, then read back.
    EXPECT_THAT(rig.view.Log(), ElementsAre("Success write parameter!", "Success read parameter!"));
    ASSERT_TRUE(out.Sent && out.ReadBack);
    EXPECT_EQ((*out.Sent)[PB_ANGLE], 120);
    if (ignores) {
      EXPECT_EQ(result.Outcome, ocFailed);
      EXPECT_THAT(ChangeNames(out.ReadBackDifferences), ElementsAre("angle"));
    } else {
      EXPECT_TRUE(result) << result.Reason;
      EXPECT_EQ(*out.ReadBack, *out.Sent);
      EXPECT_THAT(out.ReadBackDifferences, IsEmpty());
    }
  }
}

// A kept block reaches the servo through the controls of its kind.
TEST(WriteOperationTest, ABlockOfAnotherKindIsRefusedBeforeAnyReport) {
  WriteRig rig;
  rig.Clear();
  WriteOutcome out;
  const ParamBlock block = rig.ServoBlock();
  for (const bool dryRun : {true, false}) {
    const Result result =
        rig.Write(WriteSource::FromBlock(block, skType4, "entry 0001-1"), {dryRun, {}}, out);
    EXPECT_EQ(result.Outcome, ocRefused);
    EXPECT_TRUE(out.BadSource);
    EXPECT_EQ(result.Reason,
              "entry 0001-1 was read from a type4 servo; the servo plugged in is type3");
  }
  EXPECT_THAT(rig.adapter->Records, IsEmpty());
}

// The restore's preview: what changes, and which bytes of the block will not
// reach the servo as they are; then the write sends what the preview said.
TEST(WriteOperationTest, ABlocksPreviewNamesTheBytesTheControlsDoNotCarry) {
  WriteRig rig;
  const ParamBlock servo = rig.ServoBlock();
  ParamBlock kept = servo;
  kept[PB_ANGLE] = kept[PB_ANGLE_COPY] = 100;
  kept[90] = static_cast<std::uint8_t>(servo[90] ^ 0x5A);
  const WriteSource source = WriteSource::FromBlock(kept, skType3, "entry 0001-1");
  WriteOutcome preview;
  ASSERT_TRUE(rig.Write(source, {true, {}}, preview));
  EXPECT_THAT(ChangeNames(preview.Changes), ElementsAre("angle"));
  ASSERT_EQ(preview.NotCarried.size(), 1u);
  EXPECT_EQ(preview.NotCarried[0].Offset, 90u);
  EXPECT_EQ(preview.NotCarried[0].Source, kept[90]);
  EXPECT_EQ(preview.NotCarried[0].Sent, servo[90]);
  EXPECT_THAT(preview.Derived, IsEmpty());
  EXPECT_FALSE(rig.Wrote());

  WriteOutcome out;
  ASSERT_TRUE(rig.Write(source, {}, out));
  EXPECT_EQ(rig.ServoBlock(), *preview.Merged);
  EXPECT_EQ(rig.ServoBlock()[PB_ANGLE], 100);
  EXPECT_EQ(rig.ServoBlock()[90], servo[90]);
}

TEST(WriteOperationTest, AStopBeforeTheWriteSendsNothing) {
  WriteRig rig(/*silentAt=*/4);  // so the settings need a read first
  rig.Clear();
  WriteOutcome out;
  int asked = 0;
  const Result result = rig.Write(WriteSource::FromSettings({"angle=90"}),
                                  {false, [&asked] { return ++asked > 0; }}, out);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(result.Outcome, ocFailed);
  EXPECT_EQ(result.Reason, "interrupted; nothing was written");
  EXPECT_FALSE(out.Logged);
  EXPECT_FALSE(rig.Wrote());
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success read parameter!"));
}

}  // namespace
}  // namespace servoprog::test
