// Waiting for the servo: the runner scanning a device controller, attaching
// the adapter and polling, on a clock that only records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/BenchRig.h"

namespace servoprog::test {
namespace {

using namespace std::chrono_literals;

TEST(WatchTest, PollsRightAfterTheAdapterIsReadyAndStopsAtTheServo) {
  BenchRig rig(MakeServo(3));
  EXPECT_TRUE(rig.RunUntil([&rig] { return rig.ServoIdentified(); }, 5000ms));
  EXPECT_EQ(rig.Requests(CMD_IDENTIFY), 1);
  EXPECT_THAT(rig.view.Log(), ::testing::ElementsAre("Info:USB Servo Adapter V1.2",
                                                     "Adapter plug-in!", "Servo plug-in!"));
}

TEST(WatchTest, WithoutAServoItPollsEvery300MsUntilTheWaitPasses) {
  BenchRig rig(MakeServo(0));
  const auto start = rig.clock.now;
  EXPECT_FALSE(rig.RunUntil([&rig] { return rig.ServoIdentified(); }, 1000ms));
  EXPECT_EQ(rig.clock.now - start, 1000ms);
  EXPECT_EQ(rig.Requests(CMD_IDENTIFY), 4);  // at 0, 300, 600 and 900 ms

  // The servo is plugged in later: the wait goes on and finds it.
  rig.adapter->PlugServo(MakeServo(4));
  EXPECT_TRUE(rig.RunUntil([&rig] { return rig.ServoIdentified(); }, 1000ms));
  EXPECT_EQ(rig.session.ServoKind, skType4);
}

TEST(WatchTest, RemovalOfTheAdapterReachesTheSession) {
  BenchRig rig(MakeServo(3));
  ASSERT_TRUE(rig.RunUntil([&rig] { return rig.ServoIdentified(); }, 1000ms));
  rig.adapter->Remove();
  // The next poll's exchange fails as any transfer would; the scan reports
  // the removal.
  EXPECT_TRUE(rig.RunUntil([&rig] { return rig.session.AdapterDevice == nullptr; }, 1000ms));
  EXPECT_FALSE(rig.session.AdapterReady);
  EXPECT_FALSE(rig.session.ServoPresent);
  EXPECT_EQ(rig.view.Log().back(), "Adapter remove!");
  EXPECT_FALSE(rig.RunUntil([&rig] { return rig.session.AdapterReady; }, 600ms));

  // Plugged in again, it is attached afresh and its servo identified anew.
  rig.adapter->Reconnect();
  EXPECT_TRUE(rig.RunUntil([&rig] { return rig.ServoIdentified(); }, 1000ms));
  EXPECT_EQ(rig.view.Log().back(), "Servo plug-in!");
}

}  // namespace
}  // namespace servoprog::test
