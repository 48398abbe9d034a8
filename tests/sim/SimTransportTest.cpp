// The in-process transport's input queue: replies in order, cleared before a
// request, held back on the adapter's clock by the Slow switch, and the
// adapter's removal reported after what was queued.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "device/Commands.h"
#include "sim/SimTransport.h"
#include "sim/VirtualAdapter.h"
#include "support/FakeClock.h"

namespace servoprog::test {
namespace {

using namespace std::chrono_literals;

const Report IDENTIFY{REPORT_ID, CMD_IDENTIFY, 0, 0, 4};
const Report SETTINGS{REPORT_ID, CMD_READ_ADAPTER, 0, 0, 32};

// Each test gets a fresh adapter on a fake clock, so a held reply comes due only when clock.now is
// moved, and any sleep would show in clock.pauses; notified counts input notifications.
struct SimRig {
  FakeClock clock;
  std::shared_ptr<VirtualAdapter> adapter = std::make_shared<VirtualAdapter>(SimConfig{}, clock);
  SimTransport transport{adapter};
  int notified = 0;
  SimRig() {
    transport.SetInputNotify([this] { ++notified; });
  }
};

TEST(SimTransportTest, RepliesQueueInOrderUntilClearedAndEachAnnouncesItself) {
  SimRig rig;
  Report reply{};
  // The result tests true on success and carries Status for the kind of failure.
  EXPECT_EQ(rig.transport.TakeInput(reply).Status, ioTimedOut) << "nothing was asked";
  ASSERT_TRUE(rig.transport.Write(IDENTIFY));
  ASSERT_TRUE(rig.transport.Write(SETTINGS));
  // Each reply queued at once notifies once, at write time.
  EXPECT_EQ(rig.notified, 2);
  ASSERT_TRUE(rig.transport.TakeInput(reply));
  EXPECT_EQ(reply[3], CMD_IDENTIFY);
  ASSERT_TRUE(rig.transport.TakeInput(reply));
  EXPECT_EQ(reply[3], CMD_READ_ADAPTER);
  EXPECT_EQ(reply[5], ADAPTER_MODE_READY);
  const Report taken = reply;
  EXPECT_EQ(rig.transport.TakeInput(reply).Status, ioTimedOut) << "one reply per request";
  EXPECT_EQ(reply, taken) << "a failed take leaves the report alone";

  // A late reply to an abandoned request is cleared before the next one.
  ASSERT_TRUE(rig.transport.Write(IDENTIFY));
  rig.transport.ClearInput();
  ASSERT_TRUE(rig.transport.Write(SETTINGS));
  ASSERT_TRUE(rig.transport.TakeInput(reply));
  EXPECT_EQ(reply[3], CMD_READ_ADAPTER);
  EXPECT_EQ(rig.transport.ProductString(), "USB Servo Adapter V1.2");
  EXPECT_TRUE(rig.clock.pauses.empty()) << "nothing sleeps";
}

TEST(SimTransportTest, SilentAdapterQueuesNothingAndTellsNobody) {
  SimRig rig;
  rig.adapter->Silent = SimFault::Every();
  ASSERT_TRUE(rig.transport.Write(IDENTIFY));
  Report reply{};
  EXPECT_EQ(rig.transport.TakeInput(reply).Status, ioTimedOut);
  EXPECT_EQ(rig.notified, 0);
  // No reply is held either, so there is no due time.
  EXPECT_FALSE(rig.transport.InputDue());
}

TEST(SimTransportTest, SlowReplyIsHeldUntilItsDueTimeOnTheAdaptersClock) {
  SimRig rig;
  // The clock is moved off its start, so the due time has to be computed from now: 5 s + 900 ms.
  rig.clock.now += 5s;
  const auto start = rig.clock.now;
  rig.adapter->Slow = SimFault::ForCommand(CMD_IDENTIFY);
  rig.adapter->SlowBy = 900ms;
  ASSERT_TRUE(rig.transport.Write(IDENTIFY));
  EXPECT_TRUE(rig.clock.pauses.empty()) << "the adapter must not sleep";
  EXPECT_EQ(rig.notified, 0) << "nothing can be taken yet";
  ASSERT_TRUE(rig.transport.InputDue());
  EXPECT_EQ(*rig.transport.InputDue(), start + 900ms);

  Report reply{};
  // One millisecond before it is due, the reply still cannot be taken.
  rig.clock.now = start + 899ms;
  EXPECT_EQ(rig.transport.TakeInput(reply).Status, ioTimedOut);
  // A reply to a later request leaves the device after the held one.
  ASSERT_TRUE(rig.transport.Write(SETTINGS));
  // The SETTINGS reply is not slowed, yet it queues behind the held one and cannot be taken
  // either.
  EXPECT_EQ(rig.transport.TakeInput(reply).Status, ioTimedOut);
  EXPECT_EQ(rig.notified, 0);

  rig.clock.now = start + 900ms;
  // At the due time nothing is held any more, so InputDue is empty and both replies come out in
  // request order.
  EXPECT_FALSE(rig.transport.InputDue());
  ASSERT_TRUE(rig.transport.TakeInput(reply));
  EXPECT_EQ(reply[3], CMD_IDENTIFY);
  ASSERT_TRUE(rig.transport.TakeInput(reply));
  EXPECT_EQ(reply[3], CMD_READ_ADAPTER);

  // The record stamps the reply with the time it left the device.
  const SimRecord& sent = rig.adapter->Records[1];
  EXPECT_EQ(sent.Direction, sdReply);
  EXPECT_EQ(sent.At, start + 900ms);
}

TEST(SimTransportTest, HeldReplyIsDroppedByClearInput) {
  SimRig rig;
  rig.adapter->Slow = SimFault::Every();
  rig.adapter->SlowBy = 50ms;
  ASSERT_TRUE(rig.transport.Write(IDENTIFY));
  // Clearing drops the held reply: no due time is left, and even a second later nothing arrives.
  rig.transport.ClearInput();
  EXPECT_FALSE(rig.transport.InputDue());
  rig.clock.now += 1s;
  Report reply{};
  EXPECT_EQ(rig.transport.TakeInput(reply).Status, ioTimedOut);
}

TEST(SimTransportTest, RemovalIsReportedAfterTheRepliesAlreadyQueued) {
  SimRig rig;
  ASSERT_TRUE(rig.transport.Write(IDENTIFY));
  rig.adapter->Remove();
  // Writing after removal fails as gone, yet the reply queued before removal still comes out
  // first, and only then does TakeInput report ioGone.
  EXPECT_EQ(rig.transport.Write(SETTINGS).Status, ioGone);
  Report reply{};
  ASSERT_TRUE(rig.transport.TakeInput(reply));
  EXPECT_EQ(reply[3], CMD_IDENTIFY);
  EXPECT_EQ(rig.transport.TakeInput(reply).Status, ioGone);

  // A reply still held back when the adapter goes never comes.
  rig.adapter->Reconnect();
  rig.adapter->Slow = SimFault::Every();
  rig.adapter->SlowBy = 50ms;
  ASSERT_TRUE(rig.transport.Write(IDENTIFY));
  rig.adapter->Remove();
  EXPECT_EQ(rig.transport.TakeInput(reply).Status, ioGone);
}

TEST(SimTransportTest, FailedWriteQueuesNothing) {
  SimRig rig;
  rig.adapter->FailWrite = SimFault::Every();
  // The failed write neither queues a reply nor notifies.
  EXPECT_EQ(rig.transport.Write(IDENTIFY).Status, ioFailed);
  Report reply{};
  EXPECT_EQ(rig.transport.TakeInput(reply).Status, ioTimedOut);
  EXPECT_EQ(rig.notified, 0);
}

}  // namespace
}  // namespace servoprog::test
