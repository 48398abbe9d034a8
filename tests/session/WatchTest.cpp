// Waiting for the servo through a device controller, on a clock that only records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/AdapterWatch.h"
#include "sim/SimSource.h"
#include "session/SessionRig.h"

namespace servoprog::test {
namespace {

struct WatchRig {
  FakeClock clock;
  RecordingView view;
  std::shared_ptr<VirtualAdapter> adapter;
  std::unique_ptr<HidController> controller;
  Session session{view, clock};
  std::unique_ptr<AdapterWatch> watch;

  explicit WatchRig(SimServo servo) {
    SimConfig config;
    config.Servo = std::move(servo);
    adapter = std::make_shared<VirtualAdapter>(config, clock);
    HidControllerOptions options;
    options.PluggedSources["sim"] = SimSourceFactory(adapter);
    DeviceUri sim;
    std::string error;
    EXPECT_TRUE(ParseDeviceUri("sim", sim, error, {"sim"})) << error;
    controller = std::make_unique<HidController>(std::vector<DeviceUri>{sim}, options);
    watch = std::make_unique<AdapterWatch>(*controller, session);
  }
  int Identifies() const {
    int n = 0;
    for (const auto& r : adapter->Records) n += r.Direction == sdRequest && r.Bytes[1] == 0x8A;
    return n;
  }
};

TEST(WatchTest, PollsRightAfterTheAdapterIsReadyAndStopsAtTheServo) {
  WatchRig rig(MakeServo(3));
  EXPECT_EQ(rig.watch->WaitForServo(std::chrono::milliseconds(5000)), AdapterWatch::wrServo);
  EXPECT_EQ(rig.Identifies(), 1);
  EXPECT_THAT(rig.view.Log(), ::testing::ElementsAre("Info:USB Servo Adapter V1.2",
                                                     "Adapter plug-in!", "Servo plug-in!"));
}

TEST(WatchTest, WithoutAServoItPollsEvery300MsUntilTheWaitPasses) {
  WatchRig rig(MakeServo(0));
  const auto start = rig.clock.now;
  EXPECT_EQ(rig.watch->WaitForServo(std::chrono::milliseconds(1000)), AdapterWatch::wrNoServo);
  EXPECT_EQ(rig.clock.now - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(rig.Identifies(), 4);  // at 0, 300, 600 and 900 ms

  // The servo is plugged in later: the next wait finds it.
  rig.adapter->PlugServo(MakeServo(4));
  EXPECT_EQ(rig.watch->WaitForServo(std::chrono::milliseconds(1000)), AdapterWatch::wrServo);
  EXPECT_EQ(rig.session.ServoKind, skType4);
}

TEST(WatchTest, RemovalOfTheAdapterReachesTheSession) {
  WatchRig rig(MakeServo(3));
  ASSERT_EQ(rig.watch->WaitForServo(std::chrono::milliseconds(1000)), AdapterWatch::wrServo);
  rig.adapter->Remove();
  rig.Run(rig.session.tmr1Timer());  // the exchange fails: an ordinary failed transfer
  rig.watch->Scan();        // the scan reports the removal
  EXPECT_FALSE(rig.session.AdapterReady);
  EXPECT_EQ(rig.session.AdapterDevice, nullptr);
  EXPECT_EQ(rig.view.Log().back(), "Adapter remove!");
  EXPECT_EQ(rig.watch->WaitForServo(std::chrono::milliseconds(600)), AdapterWatch::wrNoAdapter);
}

}  // namespace
}  // namespace servoprog::test
