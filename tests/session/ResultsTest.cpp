// What each command returns beside its log line, what the session keeps of
// the identified servo, start-up, and presence branches a table elsewhere
// does not reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include "session/SessionRig.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One row of the command table. It holds a setup step applied after the rig is ready, the command
// coroutine, the expected outcome, a fragment the Reason must contain when the command is not
// done, and the exact log lines the command leaves.
struct ResultCase {
  const char* name;
  std::function<void(SessionRig&)> arrange;  // from a ready adapter with a type-3 servo
  std::function<Task<Result>(Session&)> command;
  TOutcome outcome;
  const char* reasonPart;  // in Result::Reason; "" when done
  // Compared as a whole list after Clear, so an empty vector means the command must log nothing at
  // all, as in DefaultNotReady.
  std::vector<std::string> log;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Printing
// just the name keeps failure messages readable instead of dumping the std::function members as
// bytes.
void PrintTo(const ResultCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandResultTest : public ::testing::TestWithParam<ResultCase> {};

// Clear runs after arrange, so only lines written by the command itself reach the log comparison.
// Any view calls made while Ready or arrange set things up are dropped.
TEST_P(CommandResultTest, OutcomeAndReasonMatchTheLogLine) {
  const ResultCase& c = GetParam();
  SessionRig rig;
  rig.Ready();
  c.arrange(rig);
  rig.Clear();
  const Result result = rig.Run(c.command(rig.session));
  EXPECT_EQ(result.Outcome, c.outcome);
  // The bool conversion of Result must be true exactly for ocDone: true for every done row and
  // false for both refused and failed rows.
  EXPECT_EQ(static_cast<bool>(result), c.outcome == ocDone);
  // A done command must leave Reason empty. Otherwise only a substring is checked, so the reason's
  // wording can grow without breaking the table.
  if (c.outcome == ocDone)
    EXPECT_EQ(result.Reason, "");
  else
    EXPECT_THAT(result.Reason, HasSubstr(c.reasonPart));
  EXPECT_EQ(rig.view.Log(), c.log);
}

// Read, Write and Default wrap the session's click handlers so that table rows can name the
// command they run.
Task<Result> Read(Session& s) {
  return s.imgReadClick();
}
Task<Result> Write(Session& s) {
  return s.img5Click();
}
Task<Result> Default(Session& s) {
  return s.vgcrnrbtnCornerButton9Click();
}
void Nothing(SessionRig&) {}
// Only the flag is cleared and the adapter stays attached, so the command must refuse from
// AdapterReady alone and give a reason containing "not ready".
void Unready(SessionRig& rig) {
  rig.session.AdapterReady = false;
}
// With PollBusy set, the Read row expects a refusal whose reason mentions the poll, and the same
// log line as the not-ready case.
void PollFailed(SessionRig& rig) {
  rig.session.PollBusy = true;
}
// Builds an arrange step that sets one fault member of the first adapter, chosen by
// pointer-to-member, to fire on the given command byte. For example,
// Fault(&VirtualAdapter::Silent, 0x8A) leaves adapter 0 silent on 0x8A, which the
// ReadIdentifyTimedOut row expects to fail with "no reply within the time-out".
std::function<void(SessionRig&)> Fault(SimFault VirtualAdapter::*which, std::uint8_t code) {
  // The adapters are held through smart pointers, so get() yields the raw object that ->* needs to
  // reach the chosen member.
  return [which, code](SessionRig& rig) { rig.adapters[0].get()->*which = SimFault::ForCommand(code); };
}

// The last argument names each instance after ResultCase::name, so every name must be unique and a
// valid test identifier.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandResultTest,
    ::testing::Values(
        ResultCase{"ReadDone", Nothing, Read, ocDone, "", {"Success read parameter!"}},
        ResultCase{"ReadNotReady", Unready, Read, ocRefused, "not ready",
                   {"Error 01:Please check connect of module!"}},
        ResultCase{"ReadPollFailed", PollFailed, Read, ocRefused, "poll",
                   {"Error 01:Please check connect of module!"}},
        ResultCase{"ReadIdentifyTimedOut", Fault(&VirtualAdapter::Silent, 0x8A), Read, ocFailed,
                   "no reply within the time-out", {"Error 02:Please check connect of module!"}},
        ResultCase{"ReadBlockRefused", Fault(&VirtualAdapter::Refuse, 0xCD), Read, ocFailed,
                   "refused", {"Error 03:Can't read parameter!"}},
        ResultCase{"WriteDone", Nothing, Write, ocDone, "", {"Success write parameter!"}},
        ResultCase{"WriteNotReady", Unready, Write, ocRefused, "not ready",
                   {"Error 05:Please check connect or module"}},
        ResultCase{"WriteReadFails", Fault(&VirtualAdapter::ErrorByte, 0xCD), Write, ocFailed,
                   "carries an error", {"Error 04:Can't read parameter!"}},
        ResultCase{"WriteRefusedByServo", Fault(&VirtualAdapter::Refuse, 0xCB), Write, ocFailed,
                   "refused", {"Error 06:Can't write parameter!"}},
        ResultCase{"WriteNotSent", Fault(&VirtualAdapter::FailWrite, 0xCB), Write, ocFailed,
                   "could not be sent", {"Error 06:Can't write parameter!"}},
        ResultCase{"DefaultDone", Nothing, Default, ocDone, "", {"Success to default!"}},
        ResultCase{"DefaultNotReady", Unready, Default, ocRefused, "not ready", {}},
        ResultCase{"DefaultWrongAnswer",
                   [](SessionRig& rig) { rig.adapters[0]->DefaultAnswer = 0x55; }, Default,
                   ocFailed, "0x55", {"Error! Can't set default!"}},
        ResultCase{"DefaultNoAnswer", Fault(&VirtualAdapter::Silent, 0x5A), Default, ocFailed,
                   "no reply", {"Error! Can't set default!"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SessionServoTest, DetailsFollowTheCaptions) {
  SessionRig rig;
  SimServo servo = MakeServo(3);
  // The asterisks in the name come back as spaces, so "AB*CD***" gives Name "AB CD   ". The
  // arguments 3, 9, 2021 come back as Date "2021/9/3", year first.
  servo.Block = MakeFactoryBlock(3, "AB*CD***", 3, 9, 2021);
  rig.Ready(servo);
  ServoInfo info = rig.session.Servo();
  EXPECT_EQ(info.Kind, skType3);
  EXPECT_EQ(info.Firmware, "V01130A");
  EXPECT_EQ(info.Name, "AB CD   ");
  EXPECT_EQ(info.Date, "2021/9/3");
  EXPECT_TRUE(rig.session.ControlsFromServo);

  rig.Unplug(0);  // the captions go back to their prefixes, and so do the details
  info = rig.session.Servo();
  EXPECT_EQ(info.Firmware, "");
  EXPECT_EQ(info.Name, "");
  EXPECT_EQ(info.Date, "");
  EXPECT_FALSE(rig.session.ControlsFromServo);
}

TEST(SessionServoTest, ControlsFromServoOnlyAfterADecodeOfThisServo) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  ASSERT_TRUE(rig.session.ControlsFromServo);
  // The servo goes away and comes back; its block read after "Servo plug-in!" fails.
  adapter.Servo.TypeCode = 0;
  rig.Run(rig.session.tmr1Timer());
  EXPECT_FALSE(rig.session.ControlsFromServo);
  adapter.Servo = MakeServo(3);
  // The servo comes back, but its block read is refused. The poll logs "Servo plug-in!" yet the
  // controls still do not come from this servo.
  adapter.Refuse = SimFault::ForCommand(0xCD);
  rig.Run(rig.session.tmr1Timer());
  EXPECT_EQ(rig.view.Log().back(), "Servo plug-in!");
  EXPECT_FALSE(rig.session.ControlsFromServo);
  // Once the fault is cleared, a successful Read decodes this servo's block, and only then does
  // the flag turn true.
  adapter.Refuse = SimFault{};
  EXPECT_TRUE(rig.Run(rig.session.imgReadClick()));
  EXPECT_TRUE(rig.session.ControlsFromServo);
}

TEST(SessionStartTest, StartUpShowsTheFirstStateInOrder) {
  SessionRig rig;
  rig.session.StartUp();
  // The exact order is checked: connection off, then a cleared list, then each caption reset to
  // its bare prefix, page 1's and the matching page's one after the other, and last the version
  // line.
  EXPECT_THAT(rig.view.calls,
              ElementsAre("connection: off", "cxm1: clear", "cxlblServoName: Servo Name: ",
                          "cxlbl5: Servo Name: ", "cxlblManuf: Manufacture: ",
                          "cxlbl6: Manufacture: ", "cxlblFirm: Firmware: ", "cxlbl7: Firmware: ",
                          "log: V21.09"));
  EXPECT_FALSE(rig.session.PollTimerEnabled());
}

// ReleaseAdapter must return the held device to the lender without writing anything to the view,
// which is why view.calls is cleared first and checked empty afterwards.
TEST(SessionStartTest, ReleaseAdapterGivesTheHeldDeviceBackSilently) {
  SessionRig rig;
  rig.Ready();
  rig.Clear();
  rig.session.ReleaseAdapter();
  EXPECT_EQ(rig.session.AdapterDevice, nullptr);
  EXPECT_FALSE(rig.session.AdapterReady);
  EXPECT_THAT(rig.lender.released, ElementsAre(rig.devices[0].get()));
  EXPECT_THAT(rig.view.calls, IsEmpty());
}

TEST(AdapterProblemTest, SaysWhyTheAdapterIsNotReady) {
  SessionRig rig;
  SimConfig config;
  // A start mode other than the working one leaves the adapter not ready, and AdapterProblem names
  // the mode in hex.
  config.StartMode = 0x05;
  rig.Arrive(rig.Plug(config));
  EXPECT_FALSE(rig.session.AdapterReady);
  EXPECT_THAT(rig.session.AdapterProblem, HasSubstr("mode 0x05"));

  SessionRig silent;
  std::size_t i = silent.Plug();
  // Silence on command 0x91 during arrival makes initialisation time out, and AdapterProblem
  // reports the time-out.
  silent.adapters[i]->Silent = SimFault::ForCommand(0x91);
  silent.Arrive(i);
  EXPECT_THAT(silent.session.AdapterProblem, HasSubstr("no reply within the time-out"));
  silent.adapters[i]->Silent = SimFault{};
  silent.Arrive(i);  // a later arrival brings it up; the problem is gone
  EXPECT_TRUE(silent.session.AdapterReady);
  EXPECT_EQ(silent.session.AdapterProblem, "");
}

// --- branches that a planted fault showed were not reached -----------------

TEST(ReadBranchTest, TypeFourReadChangesNoLabelAndDisablesDefault) {
  SessionRig rig;
  SimServo servo = MakeServo(4);
  servo.Block = MakeFactoryBlock(4, "T4*NAME*", 1, 1, 2022);
  rig.Ready(servo);
  rig.Clear();
  // A type-4 read touches only page 1's firmware caption and disables the default button, yet it
  // still decodes the name, with asterisks shown as spaces.
  EXPECT_TRUE(rig.Run(rig.session.imgReadClick()));
  // Only the firmware caption of page 1, the disabled button and the log line.
  EXPECT_THAT(rig.view.calls, ElementsAre("cxlblFirm: Firmware: V01130A", "default button: disabled",
                                          "log: Success read parameter!"));
  EXPECT_EQ(rig.session.ServoName, "T4 NAME ");
}

TEST(ReadBranchTest, TypeTwoReadReadsTheBlock) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready(MakeServo(2));
  rig.Clear();
  EXPECT_TRUE(rig.Run(rig.session.imgReadClick()));
  // One identify of 4 bytes, then the block in two chunks: 59 bytes from 0x0000 and 36 from
  // 0x003B, so 95 bytes in all. LastReadBlock must equal the servo's whole block.
  EXPECT_THAT(SessionRig::Requests(adapter), ElementsAre("8A@0000+4", "CD@0000+59", "CD@003B+36"));
  ASSERT_TRUE(rig.session.LastReadBlock.has_value());
  EXPECT_EQ(*rig.session.LastReadBlock, adapter.Servo.Block);
}

TEST(PresenceRowTest, ReArrivalWhoseInitialisationFailsClearsOnlyTheAnnouncement) {
  SessionRig rig;
  rig.Ready();
  // The fault goes on adapter 0 because the second plug's arrival re-attaches the held device, not
  // the new one.
  rig.adapters[0]->Silent = SimFault::ForCommand(0x91);
  rig.Clear();
  rig.Arrive(rig.Plug());  // a second adapter-ID device: the held one is attached again
  EXPECT_FALSE(rig.session.AdapterAnnounced);
  // A failed re-attach clears only AdapterAnnounced. Readiness, the poll timer and the held device
  // stay as they were, and nothing reaches the view.
  EXPECT_TRUE(rig.session.AdapterReady);  // not cleared by a failed attach
  EXPECT_TRUE(rig.session.PollTimerEnabled());
  EXPECT_EQ(rig.session.AdapterDevice, rig.devices[0].get());
  EXPECT_THAT(rig.view.calls, IsEmpty());
}

TEST(PresenceRowTest, HeldAdapterBecomesReadyOnALaterArrival) {
  SessionRig rig;
  SimConfig config;
  config.StartMode = 0x05;
  std::size_t first = rig.Plug(config);
  rig.Arrive(first);
  ASSERT_FALSE(rig.session.AdapterReady);
  // Changing the settings' first byte puts the held adapter in its working mode. The next arrival,
  // prompted by a second plug, brings that same device up and logs Info followed by plug-in.
  rig.adapters[first]->Settings[0] = 0x13;  // now in its working mode
  rig.Arrive(rig.Plug());
  EXPECT_TRUE(rig.session.AdapterReady);
  EXPECT_EQ(rig.session.AdapterDevice, rig.devices[first].get());
  EXPECT_THAT(rig.view.Log(), ElementsAre("Info:" + rig.adapters[first]->ProductString,
                                          "Adapter plug-in!"));
}

TEST(PresenceRowTest, FailedCheckOutAfterAnEarlierAttachLogsTheRemoval) {
  SessionRig rig;
  rig.Ready();
  rig.Unplug(0);
  rig.Clear();
  // An adapter-ID arrival with nothing left to check out.
  rig.Run(rig.session.jv1Arrival(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID));
  EXPECT_FALSE(rig.session.AdapterCheckedOut);
  // The removal is reported in order: connection off first, the "Adapter remove!" line, then the
  // timer switched off last.
  EXPECT_EQ(rig.view.calls.front(), "connection: off");
  EXPECT_EQ(rig.view.Log(), std::vector<std::string>{"Adapter remove!"});
  EXPECT_EQ(rig.view.calls.back(), "timer: off");
}

// The servo's block as the session last knew it: what a front end shows a
// write's changes against, and what `read -o` saves.
struct KnownCase {
  const char* name;
  std::function<void(SessionRig&)> act;  // from a ready type-3 servo, its block read at plug-in
  // The block the session should know afterwards, from the servo's block
  // before and after the act; empty: nothing is known.
  std::function<std::optional<ParamBlock>(const ParamBlock& before, const ParamBlock& after)>
      expected;
};

void PrintTo(const KnownCase& c, std::ostream* os) {
  *os << c.name;
}

class KnownBlockTest : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownBlockTest, FollowsEveryReadAndWriteAndForgetsWhatItCannotKnow) {
  const KnownCase& c = GetParam();
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  // Taken right after Ready, so before is the block the session read at plug-in.
  const ParamBlock before = adapter.Servo.Block;
  c.act(rig);
  // Computed after the act, so After sees the servo's block as the act left it.
  const std::optional<ParamBlock> expected = c.expected(before, adapter.Servo.Block);
  EXPECT_EQ(rig.session.KnownBlock(), expected);

  TempDir dir;
  const auto file = dir.path() / "known.svo";
  // When nothing is known, the save must be refused and must create no file.
  const Result saved = rig.session.SaveKnownBlock(file);
  if (!expected) {
    EXPECT_EQ(saved.Outcome, ocRefused);
    EXPECT_FALSE(std::filesystem::exists(file));
    return;
  }
  ASSERT_TRUE(saved) << saved.Reason;
  std::ifstream in(file, std::ios::binary);
  // The whole file is read, and its bytes are compared as uint8_t because char may be signed.
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(bytes.size(), expected->size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected->begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

// Before, After and Unknown choose which block the session should know: the plug-in block, the
// servo's current block, or none.
std::optional<ParamBlock> Before(const ParamBlock& before, const ParamBlock&) {
  return before;
}
std::optional<ParamBlock> After(const ParamBlock&, const ParamBlock& after) {
  return after;
}
std::optional<ParamBlock> Unknown(const ParamBlock&, const ParamBlock&) {
  return std::nullopt;
}
// The angle moved on the controls, so a write changes the servo's block.
void EditAngle(SessionRig& rig) {
  auto& angle = rig.session.Pages.rztrAngle;
  // Toggling between 100 and 120 always moves the angle away from its current position, so the
  // following write changes the servo's block.
  angle.SetPosition(angle.Position() == 100 ? 120 : 100);
}

INSTANTIATE_TEST_SUITE_P(
    Session, KnownBlockTest,
    ::testing::Values(
        KnownCase{"PlugInRead", [](SessionRig&) {}, Before},
        KnownCase{"ReadAfterAChangeElsewhere",
                  [](SessionRig& rig) {
                    // Flipping a bit in the angle byte changes only the servo's block, so the
                    // session's knowledge is stale until the Read brings it up to date.
                    rig.adapters[0]->Servo.Block[PB_ANGLE] ^= 0x10;
                    ASSERT_TRUE(rig.Run(rig.session.imgReadClick()));
                  },
                  After},
        KnownCase{"WriteSentTheMergedBlock",
                  [](SessionRig& rig) {
                    EditAngle(rig);
                    ASSERT_TRUE(rig.Run(rig.session.img5Click()));
                  },
                  After},
        KnownCase{"WriteThatFailed",
                  [](SessionRig& rig) {
                    EditAngle(rig);
                    // A write that gets no reply leaves the known block empty, not the merged
                    // block that was sent.
                    rig.adapters[0]->Silent = SimFault::ForCommand(CMD_WRITE_PARAMS);
                    ASSERT_FALSE(rig.Run(rig.session.img5Click()));
                  },
                  Unknown},
        KnownCase{"FactoryDefault",
                  [](SessionRig& rig) {
                    // Even a successful factory default leaves the session knowing no block.
                    ASSERT_TRUE(rig.Run(rig.session.vgcrnrbtnCornerButton9Click()));
                  },
                  Unknown},
        KnownCase{"ServoUnplugged",
                  [](SessionRig& rig) {
                    rig.adapters[0]->UnplugServo();
                    // One poll is enough for the session to notice the unplug and forget the
                    // block.
                    rig.Poll();
                  },
                  Unknown},
        KnownCase{"AnotherServoWhoseReadFailed",
                  [](SessionRig& rig) {
                    rig.adapters[0]->UnplugServo();
                    rig.Poll();
                    SimServo other = MakeServo(3);
                    // The other servo differs in its angle byte. Its block read then gets no
                    // reply, so the session sees a servo present but must not keep the old servo's
                    // block.
                    other.Block[PB_ANGLE] ^= 0x20;
                    rig.adapters[0]->PlugServo(other);
                    rig.adapters[0]->Silent = SimFault::ForCommand(CMD_READ_PARAMS);
                    rig.Poll();
                    ASSERT_TRUE(rig.session.ServoPresent);
                  },
                  Unknown}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace servoprog::test
