// Adapter arrival and removal, and the identify poll, against virtual adapters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/SessionRig.h"

namespace servoprog::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct ModeCase {
  const char* name;
  // The mode the virtual adapter reports at first.
  std::uint8_t startMode;
  // Whether the session should end up ready and announced.
  bool ready;
  // View calls expected, in order.
  std::vector<std::string> calls;
  // Requests the adapter should receive, in order, as SessionRig::Requests prints them.
  std::vector<std::string> requests;
};

class AdapterModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AdapterModeTest, ArrivalBringsTheAdapterIntoItsWorkingMode) {
  const ModeCase& c = GetParam();
  SessionRig rig;
  SimConfig config;
  config.StartMode = c.startMode;
  // This text appears in the "Info:" log line of kAnnounce.
  config.ProductString = "Adapter V1.2";
  // Plug returns the adapter's index in rig.adapters.
  std::size_t i = rig.Plug(config);
  rig.Arrive(i);

  EXPECT_EQ(rig.session.AdapterReady, c.ready);
  EXPECT_EQ(rig.session.AdapterAnnounced, c.ready);
  // The adapter is checked out even when its mode leaves it not ready.
  EXPECT_TRUE(rig.session.AdapterCheckedOut);
  EXPECT_EQ(rig.session.PollTimerEnabled(), c.ready);
  EXPECT_THAT(rig.view.calls, ElementsAreArray(c.calls));
  EXPECT_THAT(SessionRig::Requests(*rig.adapters[i]), ElementsAreArray(c.requests));
  if (c.ready) {
    EXPECT_EQ(rig.adapters[i]->Mode(), 0x13);
  }
}

// The announcement a ready adapter produces: clear the cxm1 control, log the product and plug-in,
// and turn the connection and the timer on.
const std::vector<std::string> kAnnounce = {"cxm1: clear", "log: Info:Adapter V1.2",
                                            "log: Adapter plug-in!", "connection: on", "timer: on"};

// Takes a by value so it can be extended and returned without changing the caller's vector.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AdapterModeTest,
    ::testing::Values(ModeCase{"Mode0",
                               0x00,
                               true,
                               Concat({"log: Initial read parameter!"}, kAnnounce),
                               {"91@0000+32", "90@1300+32", "91@0000+32"}},
                      ModeCase{"Mode13", 0x13, true, kAnnounce, {"91@0000+32"}},
                      ModeCase{"OtherMode", 0x05, false, {}, {"91@0000+32"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PresenceTest, OnlyTheAdaptersIdsAreActedOn) {
  SessionRig rig;
  // The adapter's vendor with another product id.
  std::size_t other = rig.Plug({}, 0x13AB);  // same vendor, another product
  rig.Arrive(other);
  rig.Run(rig.session.jv1Arrival(0x046D, 0xC077));  // a mouse
  EXPECT_THAT(rig.view.calls, IsEmpty());
  EXPECT_EQ(rig.session.AdapterDevice, nullptr);
  // The other device is never checked out, so no report is sent to it.
  EXPECT_EQ(rig.adapters[other]->ReportCount(), 0);
}

TEST(PresenceTest, UnplugOfAnotherDeviceChangesNothing) {
  SessionRig rig;
  rig.Ready();
  std::size_t other = rig.Plug({}, 0x13AB);
  rig.Clear();
  // Removing a device the session does not hold leaves its state and the timer alone.
  rig.Unplug(other);
  EXPECT_THAT(rig.view.calls, IsEmpty());
  EXPECT_TRUE(rig.session.AdapterReady);
  EXPECT_TRUE(rig.session.PollTimerEnabled());
}

TEST(PresenceTest, UnplugOfTheHeldAdapterReleasesItAndResetsTheServoInformation) {
  SessionRig rig;
  rig.Ready();
  // Kept so the lender's release list can be checked against it.
  Transport* held = rig.session.AdapterDevice;
  rig.Clear();
  rig.Unplug(0);
  // The timer stops first; then the captions of both pages are reset to their bare labels.
  EXPECT_THAT(rig.view.calls,
              ElementsAre("timer: off", "connection: off", "log: Adapter remove!",
                          "cxlblServoName: Servo Name: ", "cxlblManuf: Manufacture: ",
                          "cxlblFirm: Firmware: ", "cxlbl5: Servo Name: ", "cxlbl6: Manufacture: ",
                          "cxlbl7: Firmware: "));
  EXPECT_THAT(rig.lender.released, ElementsAre(held));
  EXPECT_EQ(rig.session.AdapterDevice, nullptr);
  EXPECT_FALSE(rig.session.AdapterReady || rig.session.AdapterCheckedOut ||
               rig.session.ServoPresent || rig.session.ServoWasPresent);
  // Kind and name stay until a poll says otherwise.
  EXPECT_EQ(rig.session.ServoKind, skType3);
}

TEST(PresenceTest, ASecondIdenticalAdapterReattachesTheHeldOneAndIsNeverUsed) {
  SessionRig rig;
  rig.Ready();
  // Plug() with no arguments uses the same ids as the held adapter.
  std::size_t second = rig.Plug();
  rig.Clear();
  rig.Arrive(second);
  // The session keeps the first device.
  EXPECT_EQ(rig.session.AdapterDevice, rig.devices[0].get());
  // The second adapter is never sent a report.
  EXPECT_EQ(rig.adapters[second]->ReportCount(), 0);
  rig.Run(rig.session.tmr1Timer());
  // The servo of the held adapter is announced afresh.
  auto log = rig.view.Log();
  // The arrival re-announced the held adapter, and the next poll announced its servo again.
  EXPECT_THAT(log,
              ElementsAre("Info:USB Servo Adapter V1.2", "Adapter plug-in!", "Servo plug-in!"));
}

TEST(PresenceTest, NewServoIsIdentifiedWithCaptionsAndParameters) {
  SessionRig rig;
  SimServo servo = MakeServo(3);
  // These three firmware bytes are shown as "V01130A" in the caption.
  servo.Firmware = {0x01, 0x13, 0x0A};
  servo.Block[4] = 77;  // angle
  std::size_t i = rig.Plug({.Servo = servo});
  rig.Arrive(i);
  rig.Clear();
  rig.Run(rig.session.tmr1Timer());
  EXPECT_THAT(rig.view.calls,
              ElementsAre("page: cxtbsht1", "log: Servo plug-in!", "cxlblFirm: Firmware: V01130A",
                          "cxlblServoName: Servo Name: SV 3010 ", "default button: enabled",
                          "cxlblManuf: Manufacture: 2021/9/3"));
  // A 25 ms pause before "Servo plug-in!", then one before each of the two reports.
  EXPECT_THAT(rig.clock.pauses,
              ElementsAre(std::chrono::milliseconds(25), std::chrono::milliseconds(25),
                          std::chrono::milliseconds(25)));
  // One identify request, then the block read in two parts: 59 bytes from 0 and 36 from 0x3B (59),
  // 95 bytes in all.
  EXPECT_THAT(SessionRig::Requests(*rig.adapters[i]),
              ElementsAre("8A@0000+4", "CD@0000+59", "CD@003B+36"));
  EXPECT_EQ(rig.session.Pages.rztrAngle.Position(), 77);
  // The name keeps its trailing blank.
  EXPECT_EQ(rig.session.ServoName, "SV 3010 ");
  EXPECT_EQ(rig.session.ServoKind, skType3);
  EXPECT_FALSE(rig.session.PollBusy);

  // Later polls re-set the page and announce nothing.
  rig.Clear();
  rig.Run(rig.session.tmr1Timer());
  EXPECT_THAT(rig.view.calls, ElementsAre("page: cxtbsht1"));
}

struct DateCase {
  // Passed to MakeServo and MakeFactoryBlock as the servo's type.
  std::uint8_t typeCode;
  int day, month, year;
  // Expected Manufacture caption, written as year/month/day.
  const char* caption;
  // Whether the factory default button ends up enabled.
  bool defaultEnabled;
};

class ProductionDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(ProductionDateTest, CaptionAndFactoryDefaultButton) {
  const DateCase& c = GetParam();
  SessionRig rig;
  SimServo servo = MakeServo(c.typeCode);
  servo.Block = MakeFactoryBlock(c.typeCode, "AB*12", c.day, c.month, c.year);
  rig.Ready(servo);
  const auto& calls = rig.view.calls;
  // A type-4 servo shows its date on the cxlbl6 caption instead.
  std::string manuf = c.typeCode == 4 ? "cxlbl6: " : "cxlblManuf: ";
  EXPECT_NE(std::find(calls.begin(), calls.end(), manuf + "Manufacture: " + c.caption),
            calls.end());
  std::string button = c.defaultEnabled ? "default button: enabled" : "default button: disabled";
  EXPECT_NE(std::find(calls.begin(), calls.end(), button), calls.end());
}

INSTANTIATE_TEST_SUITE_P(Dates, ProductionDateTest,
                         ::testing::Values(DateCase{3, 15, 4, 2020, "2020/4/15", false},
                                           DateCase{3, 1, 5, 2020, "2020/5/1", true},
                                           DateCase{3, 1, 12, 2019, "2019/12/1", false},
                                           DateCase{3, 1, 1, 2021, "2021/1/1", true},
                                           DateCase{4, 1, 1, 2021, "2021/1/1", false}),
                         [](const auto& testCase) {
                           const DateCase& c = testCase.param;
                           return "Type" + std::to_string(c.typeCode) + "Made" +
                                  std::to_string(c.year) + "_" + std::to_string(c.month) + "_" +
                                  std::to_string(c.day);
                         });

TEST(PresenceTest, NameEndsAtAZeroByteAndStarsAreBlanks) {
  SessionRig rig;
  SimServo servo = MakeServo(3);
  // Offset 64 holds the name: '*' is shown as a blank, and the zero byte ends it, so "XX" is
  // ignored.
  const std::uint8_t name[8] = {'A', 'B', '*', '1', '2', 0, 'X', 'X'};
  std::copy(std::begin(name), std::end(name), servo.Block.begin() + 64);
  rig.Ready(servo);
  EXPECT_EQ(rig.session.ServoName, "AB 12");
}

TEST(PresenceTest, TypeFourServoGetsItsOwnPageAndCaptions) {
  SessionRig rig;
  SimServo servo = MakeServo(4);
  // Byte 18 sets the type-4 page's rztr3 position.
  servo.Block[18] = 200;
  std::size_t i = rig.Plug({.Servo = servo});
  rig.Arrive(i);
  rig.Clear();
  rig.Run(rig.session.tmr1Timer());
  // Type 4 uses the cxlbl5 to cxlbl7 captions, and its manufacture caption comes before the button
  // state.
  EXPECT_THAT(rig.view.calls,
              ElementsAre("page: cxtbsht4", "log: Servo plug-in!", "cxlbl7: Firmware: V01130A",
                          "cxlbl5: Servo Name: SV 4020 ", "cxlbl6: Manufacture: 2021/9/3",
                          "default button: disabled"));
  EXPECT_EQ(rig.session.Pages.rztr3.Position(), 200);
}

TEST(PresenceTest, ServoSwappedBetweenPollsChangesKindAndPageButIsNotIdentified) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready(MakeServo(3));
  rig.Clear();
  adapter.PlugServo(MakeServo(4));
  rig.Run(rig.session.tmr1Timer());
  // Only the page changes; nothing is logged and the new servo is not identified.
  EXPECT_THAT(rig.view.calls, ElementsAre("page: cxtbsht4"));
  EXPECT_EQ(rig.session.ServoKind, skType4);
  // Only the identify request was sent; there was no block read.
  EXPECT_THAT(SessionRig::Requests(adapter), ElementsAre("8A@0000+4"));
}

TEST(PresenceTest, ServoRemovalAndUnknownServos) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready(MakeServo(3));
  rig.Clear();
  adapter.UnplugServo();
  rig.Run(rig.session.tmr1Timer());
  EXPECT_THAT(rig.view.calls, ElementsAre("page: cxtbsht1", "log: Servo remove!"));
  EXPECT_EQ(rig.session.ServoKind, skNone);

  // A type-2 servo, and a type-3 one with a bad marker byte, are never announced.
  SimServo type2 = MakeServo(2);
  SimServo badMarker = MakeServo(3);
  // The middle firmware byte is 0x12 instead of 0x13.
  badMarker.Firmware = {0x01, 0x12, 0x0A};
  // Each servo is plugged as a copy, so type2 and badMarker are left unchanged.
  for (SimServo servo : {type2, badMarker}) {
    adapter.PlugServo(servo);
    rig.Clear();
    rig.Run(rig.session.tmr1Timer());
    EXPECT_THAT(rig.view.calls, ElementsAre("page: cxtbsht1"));
    EXPECT_FALSE(rig.session.ServoPresent);
    EXPECT_EQ(rig.session.ServoKind, skNone);
  }
}

TEST(PresenceTest, RefusedIdentifyCountsAsNoServoButKeepsKindAndPage) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready(MakeServo(4));
  rig.Clear();
  adapter.AckByte = 2;  // only exactly 1 is accepted by the poll
  rig.Run(rig.session.tmr1Timer());
  // The page is not set again and the kind is kept.
  EXPECT_THAT(rig.view.calls, ElementsAre("log: Servo remove!"));
  EXPECT_EQ(rig.session.ServoKind, skType4);
}

TEST(PresenceTest, FailedIdentifyExchangeLeavesPollBusyAndCommandsRefuse) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  // The adapter answers no exchange at all.
  adapter.Silent = SimFault::Every();
  rig.Run(rig.session.tmr1Timer());
  EXPECT_TRUE(rig.session.PollBusy);
  EXPECT_TRUE(rig.session.ServoPresent);  // nothing else changed
  EXPECT_THAT(rig.view.calls, IsEmpty());

  adapter.Silent = {};
  int before = adapter.ReportCount();
  rig.Run(rig.session.imgReadClick());
  rig.Run(rig.session.img5Click());
  rig.Run(rig.session.vgcrnrbtnCornerButton9Click());
  // Three commands yield only these two lines, and none of them reaches the adapter.
  EXPECT_THAT(rig.view.Log(), ElementsAre("Error 01:Please check connect of module!",
                                          "Error 05:Please check connect or module"));
  EXPECT_EQ(adapter.ReportCount(), before);

  rig.Run(rig.session.tmr1Timer());  // a completed poll frees the commands again
  EXPECT_FALSE(rig.session.PollBusy);
  rig.Clear();
  rig.Run(rig.session.imgReadClick());
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success read parameter!"));

  // A failed write of the request stops the poll the same way.
  adapter.FailWrite = SimFault::Every();
  rig.Run(rig.session.tmr1Timer());
  EXPECT_TRUE(rig.session.PollBusy);
}

TEST(PresenceTest, FailedBlockReadAfterPlugInLeavesOnlyTheFirmwareCaption) {
  SessionRig rig;
  SimConfig config;
  std::size_t i = rig.Plug(config);
  rig.Arrive(i);
  // Refuses only the block read (CD), so the identify request still succeeds.
  rig.adapters[i]->Refuse = SimFault::ForCommand(0xCD);
  rig.Clear();
  rig.Run(rig.session.tmr1Timer());
  EXPECT_THAT(rig.view.calls,
              ElementsAre("page: cxtbsht1", "log: Servo plug-in!", "cxlblFirm: Firmware: V01130A"));
  EXPECT_TRUE(rig.session.ServoPresent);
  EXPECT_EQ(rig.session.Pages.rztrAngle.Position(), 21);  // controls untouched
  // Not identified again while it stays present.
  rig.adapters[i]->Refuse = {};
  rig.Clear();
  rig.Run(rig.session.tmr1Timer());
  EXPECT_THAT(rig.view.calls, ElementsAre("page: cxtbsht1"));
}

TEST(PresenceTest, PollWithoutReadyAdapterOnlyClearsPollBusy) {
  SessionRig rig;
  // Set by hand, with no adapter ready.
  rig.session.PollBusy = true;
  rig.Run(rig.session.tmr1Timer());
  EXPECT_FALSE(rig.session.PollBusy);
  EXPECT_THAT(rig.view.calls, IsEmpty());
}

TEST(PresenceTest, FailedCheckOutReturnsToAbsent) {
  SessionRig rig;
  // An adapter-ID arrival with nothing to check out (already gone again).
  rig.Run(rig.session.jv1Arrival(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID));
  // On this path connection off comes first and the timer stops last, the reverse of unplugging a
  // held adapter.
  EXPECT_THAT(rig.view.calls, ElementsAre("connection: off", "cxlblServoName: Servo Name: ",
                                          "cxlblManuf: Manufacture: ", "cxlblFirm: Firmware: ",
                                          "cxlbl5: Servo Name: ", "cxlbl6: Manufacture: ",
                                          "cxlbl7: Firmware: ", "timer: off"));
  EXPECT_FALSE(rig.session.AdapterCheckedOut);
}

}  // namespace
}  // namespace servoprog::test
