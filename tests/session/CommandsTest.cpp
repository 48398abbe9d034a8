// Read, Write and Default against the virtual adapter: messages from real
// causes, the traffic on the wire and what stays unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "session/SessionRig.h"

namespace servoprog::test {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A path in the temporary folder, removed afterwards.
struct TempFile {
  // The process id in the name keeps test processes running at the same time from sharing a file.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("servoprog-commands-" + std::to_string(::getpid()) + ".svo");
  ~TempFile() { std::filesystem::remove(path); }
};

// Read and Write log their own errors when no adapter is ready. Default logs nothing, so exactly
// two lines appear.
TEST(CommandsTest, EveryCommandRefusesWithoutAReadyAdapter) {
  SessionRig rig;
  rig.Run(rig.session.imgReadClick());
  rig.Run(rig.session.img5Click());
  rig.Run(rig.session.vgcrnrbtnCornerButton9Click());  // silent by design
  EXPECT_THAT(rig.view.Log(), ElementsAre("Error 01:Please check connect of module!",
                                          "Error 05:Please check connect or module"));
}

// A servo built with type 0 leaves no servo kind. Write is then refused before any exchange, so
// the adapter records no traffic at all.
TEST(CommandsTest, WriteRefusesWithoutAServoKindAndSendsNothing) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready(MakeServo(0));
  rig.Clear();
  rig.Run(rig.session.img5Click());
  EXPECT_THAT(rig.view.Log(), ElementsAre("Error 05:Please check connect or module"));
  EXPECT_THAT(adapter.Records, IsEmpty());
}

TEST(CommandsTest, ReadShowsTheServoAndLeavesParamImageAlone) {
  SessionRig rig;
  SimServo servo = MakeServo(3);
  servo.Block = MakeFactoryBlock(3, "AB*CD***", 3, 9, 2021);
  servo.Block[6] = 0x85;  // neutral +5
  VirtualAdapter& adapter = rig.Ready(servo);
  // Filling with a marker byte makes any write by Read to ParamImage show up in the loop below.
  rig.session.ParamImage.fill(0x42);
  rig.Clear();
  rig.Run(rig.session.imgReadClick());
  EXPECT_THAT(rig.view.calls,
              ElementsAre("cxlblFirm: Firmware: V01130A", "cxlblServoName: Servo Name: AB CD   ",
                          "cxlblManuf: Manufacture: 2021/9/3", "default button: enabled",
                          "log: Success read parameter!"));
  EXPECT_EQ(rig.session.ServoName, "AB CD   ");
  EXPECT_EQ(rig.session.Pages.rztrNeutral.Position(), 5);
  for (auto b : rig.session.ParamImage) ASSERT_EQ(b, 0x42);
  // Identify, the extra pause, then the block in two reports; 25 ms before each report.
  EXPECT_THAT(SessionRig::Requests(adapter), ElementsAre("8A@0000+4", "CD@0000+59", "CD@003B+36"));
  EXPECT_THAT(rig.clock.pauses,
              ElementsAre(milliseconds(25), milliseconds(25), milliseconds(25), milliseconds(25)));
}

TEST(CommandsTest, ReadClassifiesTheIdentifyReply) {
  struct Case {
    std::uint8_t type;
    std::uint8_t marker;
    TServoKind kind;
    std::vector<std::string> log;
  };
  // Type 4 is accepted whatever its firmware marker. Type 2 needs marker 0x13. The other
  // combinations here leave no servo kind and log Error 02.
  const Case cases[] = {
      {4, 0x00, skType4, {"Success read parameter!"}},  // type 4 whatever the marker
      {3, 0x12, skNone, {"Error 02:Please check connect of module!"}},
      {2, 0x13, skType2, {}},  // read, nothing shown, nothing logged
      {2, 0x12, skNone, {"Error 02:Please check connect of module!"}},
  };
  for (const Case& c : cases) {
    SessionRig rig;
    SimServo servo = MakeServo(c.type);
    servo.Firmware = {0x01, c.marker, 0x0A};
    VirtualAdapter& adapter = rig.Ready(servo);
    rig.session.ServoName = "old";
    rig.Clear();
    rig.Run(rig.session.imgReadClick());
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " marker " << int(c.marker));
    EXPECT_EQ(rig.session.ServoKind, c.kind);
    EXPECT_EQ(rig.view.Log(), c.log);
    // An unrecognised reply clears the servo name and blanks both caption sets, each with its bare
    // prefix. No block read follows the identify exchange.
    if (c.kind == skNone) {
      EXPECT_EQ(rig.session.ServoName, "");
      EXPECT_THAT(
          rig.view.calls,
          ElementsAre("log: Error 02:Please check connect of module!", "cxlblFirm: Firmware: ",
                      "cxlbl7: Firmware: ", "cxlblServoName: Servo Name: ", "cxlbl5: Servo Name: ",
                      "cxlblManuf: Manufacture: ", "cxlbl6: Manufacture: "));
      EXPECT_THAT(SessionRig::Requests(adapter), ElementsAre("8A@0000+4"));
    } else {
      EXPECT_EQ(rig.view.calls.front(),
                "cxlblFirm: Firmware: V01" + std::string(c.marker == 0x13 ? "13" : "00") + "0A");
    }
    // A type-2 servo gets only its firmware caption. The name is not rewritten and nothing is
    // logged.
    if (c.kind == skType2) {
      EXPECT_EQ(rig.view.calls.size(), 1u);  // only the firmware caption
      EXPECT_EQ(rig.session.ServoName, "old");
    }
  }
}

TEST(CommandsTest, ReadFailures) {
  {
    SessionRig rig;  // the identify exchange itself fails: no known servo
    VirtualAdapter& adapter = rig.Ready();
    adapter.Silent = SimFault::ForCommand(0x8A);
    rig.Clear();
    rig.Run(rig.session.imgReadClick());
    EXPECT_THAT(rig.view.Log(), ElementsAre("Error 02:Please check connect of module!"));
    EXPECT_EQ(rig.session.ServoKind, skNone);
  }
  {
    SessionRig rig;  // the block read fails: the identification stays
    VirtualAdapter& adapter = rig.Ready(MakeServo(4));
    // The adapter answers the block read with an error byte. The identification from the earlier
    // exchange stays, so Error 03 follows the firmware caption.
    adapter.ErrorByte = SimFault::ForCommand(0xCD);
    rig.Clear();
    rig.Run(rig.session.imgReadClick());
    EXPECT_THAT(rig.view.calls,
                ElementsAre("cxlblFirm: Firmware: V01130A", "log: Error 03:Can't read parameter!"));
    EXPECT_EQ(rig.session.ServoKind, skType4);
  }
}

// Write first reads the servo's current block, then applies the page controls over it with
// CollectParameters before sending. Bytes that no control owns, such as 80 here, keep the servo's
// latest value rather than the one shown earlier.
TEST(CommandsTest, WriteMergesTheControlsIntoTheServosCurrentBlock) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  // The servo's block changes behind the tool's back after it was shown.
  adapter.Servo.Block[80] = 0x5C;
  rig.session.Pages.rztrAngle.SetPosition(120);
  SimBlock before = adapter.Servo.Block;
  rig.Clear();
  rig.Run(rig.session.img5Click());
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success write parameter!"));
  EXPECT_THAT(SessionRig::Requests(adapter),
              ElementsAre("CD@0000+59", "CD@003B+36", "CB@0000+59", "CB@003B+36"));
  EXPECT_EQ(rig.clock.pauses.size(), 4u);
  // The angle control writes both byte 4 and byte 5.
  EXPECT_EQ(adapter.Servo.Block[4], 120);
  EXPECT_EQ(adapter.Servo.Block[5], 120);
  EXPECT_EQ(adapter.Servo.Block[80], 0x5C);
  ParamBlock expected = before;
  rig.session.Pages.CollectParameters(expected);
  EXPECT_EQ(adapter.Servo.Block, expected);
  EXPECT_EQ(rig.session.ParamImage, expected);  // ParamImage holds the block as sent
}

TEST(CommandsTest, WriteOfATypeTwoServoSendsBackExactlyWhatItRead) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready(MakeServo(2));
  rig.Run(rig.session.imgReadClick());
  SimBlock before = adapter.Servo.Block;
  rig.session.Pages.rztrAngle.SetPosition(3);
  rig.Clear();
  rig.Run(rig.session.img5Click());
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success write parameter!"));
  EXPECT_EQ(adapter.Servo.Block, before);
  // Records holds each request and its reply in turn, so indices 4 and 6 are the two write
  // requests. Each write request carries its payload from byte 5 onward.
  ASSERT_EQ(adapter.Records.size(), 8u);
  // The payload of the two write reports is the block as read.
  SimBlock sent{};
  std::copy_n(adapter.Records[4].Bytes.begin() + 5, 59, sent.begin());
  std::copy_n(adapter.Records[6].Bytes.begin() + 5, 36, sent.begin() + 59);
  EXPECT_EQ(sent, before);
}

TEST(CommandsTest, WriteFailures) {
  {
    SessionRig rig;  // the read before the merge fails: nothing is written
    VirtualAdapter& adapter = rig.Ready();
    adapter.Refuse = SimFault::ForCommand(0xCD);
    rig.Clear();
    rig.Run(rig.session.img5Click());
    EXPECT_THAT(rig.view.Log(), ElementsAre("Error 04:Can't read parameter!"));
    // Byte 1 is the command byte. No write command may follow a failed read.
    for (const auto& r : adapter.Records) EXPECT_NE(r.Bytes[1], 0xCB);
  }
  {
    SessionRig rig;  // the write is refused
    VirtualAdapter& adapter = rig.Ready();
    adapter.Refuse = SimFault::ForCommand(0xCB);
    rig.Clear();
    rig.Run(rig.session.img5Click());
    EXPECT_THAT(rig.view.Log(), ElementsAre("Error 06:Can't write parameter!"));
  }
  {
    SessionRig rig;  // the adapter vanishes between read and write
    VirtualAdapter& adapter = rig.Ready();
    // The removal is scheduled a few reports into the command. The read still succeeds, as the log
    // shows Error 06 and not Error 04, so the failure falls on the write.
    adapter.RemoveAt = adapter.ReportCount() + 3;
    rig.Clear();
    rig.Run(rig.session.img5Click());
    EXPECT_THAT(rig.view.Log(), ElementsAre("Error 06:Can't write parameter!"));
  }
}

TEST(CommandsTest, DefaultReportsTheServosAnswer) {
  {
    SessionRig rig;
    VirtualAdapter& adapter = rig.Ready();
    adapter.Servo.Block[4] = 9;
    rig.Clear();
    rig.Run(rig.session.vgcrnrbtnCornerButton9Click());
    EXPECT_THAT(rig.view.Log(), ElementsAre("Success to default!"));
    // On the default command the simulated servo restores its factory block. The tool sends one
    // request with a single pause.
    EXPECT_EQ(adapter.Servo.Block, adapter.Servo.FactoryBlock);
    EXPECT_THAT(SessionRig::Requests(adapter), ElementsAre("5A@0000+1"));
    EXPECT_THAT(rig.clock.pauses, ElementsAre(milliseconds(25)));
  }
  for (int fault = 0; fault < 2; ++fault) {
    SessionRig rig;
    VirtualAdapter& adapter = rig.Ready();
    // A wrong answer byte and no answer at all both end in the same message.
    if (fault == 0)
      adapter.DefaultAnswer = 0x55;
    else
      adapter.Silent = SimFault::ForCommand(0x5A);
    rig.Clear();
    rig.Run(rig.session.vgcrnrbtnCornerButton9Click());
    EXPECT_THAT(rig.view.Log(), ElementsAre("Error! Can't set default!"));
  }
}

}  // namespace
}  // namespace servoprog::test

namespace servoprog::test {
namespace {

TEST(CommandsTest, SaveThenOpenFollowTheServoKind) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready(MakeServo(3));
  // Write leaves the merged block in ParamImage. The Save below then builds on that block.
  rig.Run(rig.session.img5Click());  // ParamImage now holds the servo's block
  rig.session.Pages.rztrAngle.SetPosition(99);
  TempFile file;
  ASSERT_TRUE(rig.session.imgSaveClick(file.path));
  // Save collects the controls into ParamImage: the new angle 99 lands at byte 4, while byte 64
  // keeps the value that came from the servo through Write.
  EXPECT_EQ(rig.session.ParamImage[4], 99);
  EXPECT_EQ(rig.session.ParamImage[64], adapter.Servo.Block[64]);  // name carried from Write

  rig.session.Pages.rztrAngle.SetPosition(30);
  // With a known servo kind, Open loads the file and shows it on the pages.
  ASSERT_TRUE(rig.session.imgOpenClick(file.path));
  EXPECT_EQ(rig.session.Pages.rztrAngle.Position(), 99);

  // With no servo kind the file is only loaded, nothing is shown.
  rig.session.ServoKind = skNone;
  rig.session.Pages.rztrAngle.SetPosition(30);
  rig.session.ParamImage.fill(0);
  ASSERT_TRUE(rig.session.imgOpenClick(file.path));
  EXPECT_EQ(rig.session.Pages.rztrAngle.Position(), 30);
  // The file was still loaded into ParamImage even though the controls stayed put.
  EXPECT_EQ(rig.session.ParamImage[4], 99);
}

}  // namespace
}  // namespace servoprog::test
