// The runner: one conversation at a time, commands behind the poll, the
// poll never inside a command, late and silent adapters on the fake clock,
// scans that take an adapter away in the middle of a command, and commands
// abandoned where they stand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "device/HidController.h"
#include "session/SessionRig.h"
#include "sim/SimSource.h"

namespace servoprog::test {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Time on the rig's clock since `from`, in ms.
long long Since(const FakeClock& clock, std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<milliseconds>(clock.now - from).count();
}

TEST(RunnerTest, ACommandAskedForDuringAPollRunsRightAfterItAndNeverInterleaves) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  // The poll's reply comes late: the Read is asked for meanwhile.
  adapter.Slow = SimFault::ForCommand(CMD_IDENTIFY);
  adapter.SlowBy = milliseconds(200);
  rig.runner.Pump();  // starts the poll timer's interval
  rig.clock.now += POLL_INTERVAL;
  rig.runner.Pump();
  ASSERT_EQ(rig.session.Waiting(), wkReply) << "the poll waits for its reply";
  adapter.Slow = SimFault{};

  std::optional<Result> done;
  std::vector<std::string> sent;  // when the command ends (a poll may follow it)
  EXPECT_TRUE(rig.runner.Start(rig.session.imgReadClick(), [&](const Result& r) {
    done = r;
    sent = SessionRig::Requests(adapter);
  }));
  EXPECT_FALSE(done) << "queued behind the poll, not started";
  ASSERT_TRUE(rig.PumpUntil([&] { return done.has_value(); }));
  EXPECT_TRUE(*done) << done->Reason;
  // The poll's identify, then the Read's identify and block: one after the other.
  EXPECT_THAT(sent,
              ElementsAre("8A@0000+4", "8A@0000+4", "CD@0000+59", "CD@003B+36"));
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success read parameter!"));
}

TEST(RunnerTest, ASecondCommandWhileOneIsInFlightIsRefusedWithoutALine) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  adapter.Silent = SimFault::ForCommand(CMD_IDENTIFY);
  std::vector<Result> results;
  ASSERT_TRUE(rig.runner.Start(rig.session.imgReadClick(),
                               [&](const Result& r) { results.push_back(r); }));
  ASSERT_TRUE(rig.session.Busy());
  EXPECT_FALSE(rig.runner.Start(rig.session.img5Click(),
                                [&](const Result& r) { results.push_back(r); }));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Outcome, ocRefused);
  EXPECT_THAT(results[0].Reason, HasSubstr("another command"));
  ASSERT_TRUE(rig.PumpUntil([&] { return results.size() == 2; }));
  EXPECT_EQ(results[1].Outcome, ocFailed);
  EXPECT_THAT(rig.view.Log(), ElementsAre("Error 02:Please check connect of module!"));
}

TEST(RunnerTest, ASilentAdapterWakesTheDriverOnlyAtTheReplyDeadline) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  adapter.Silent = SimFault::ForCommand(CMD_IDENTIFY);
  const auto start = rig.clock.now;
  std::optional<Result> done;
  std::string activityAtEnd = "?";
  rig.runner.Start(rig.session.imgReadClick(), [&](const Result& r) {
    done = r;
    activityAtEnd = rig.session.Activity();
  });
  // The 25 ms pause before the identify, then the request and its wait.
  EXPECT_EQ(rig.session.Waiting(), wkPause);
  EXPECT_EQ(rig.runner.NextWake() - start, BLOCK_PAUSE);
  rig.clock.now += BLOCK_PAUSE;
  rig.runner.Pump();
  ASSERT_EQ(rig.session.Waiting(), wkReply);
  EXPECT_EQ(rig.session.Activity(), "identifying the servo");
  EXPECT_EQ(rig.runner.NextWake() - rig.clock.now, rig.session.ReplyTimeout);
  // Woken early (the window's timer, another event): the wait goes on.
  rig.clock.now += milliseconds(500);
  rig.runner.Pump();
  EXPECT_EQ(rig.session.Waiting(), wkReply);
  ASSERT_TRUE(rig.PumpUntil([&] { return done.has_value(); }));
  EXPECT_EQ(Since(rig.clock, start), 25 + 1000);
  EXPECT_EQ(activityAtEnd, "") << "a failed command leaves no activity behind";
  EXPECT_THAT(rig.view.Log(), ElementsAre("Error 02:Please check connect of module!"));
}

TEST(RunnerTest, ALateReplyIsTakenAtItsTimeWithoutSleeping) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  adapter.Slow = SimFault::ForCommand(CMD_READ_PARAMS);
  adapter.SlowBy = milliseconds(900);
  const auto start = rig.clock.now;
  std::optional<Result> done;
  rig.runner.Start(rig.session.imgReadClick(), [&](const Result& r) { done = r; });
  ASSERT_TRUE(rig.PumpUntil([&] { return done.has_value(); }));
  EXPECT_TRUE(*done) << done->Reason;
  // Pauses: before the identify, the extra one, before each of the two chunks;
  // each chunk's reply 900 ms late is waited for, not slept for.
  EXPECT_THAT(rig.clock.pauses, ElementsAre(BLOCK_PAUSE, BLOCK_PAUSE, BLOCK_PAUSE, BLOCK_PAUSE));
  EXPECT_EQ(Since(rig.clock, start), 4 * 25 + 2 * 900);
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success read parameter!"));
}

TEST(RunnerTest, ThePollNeverStartsDuringACommand) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  adapter.Silent = SimFault::ForCommand(CMD_READ_PARAMS);
  std::optional<Result> done;
  std::vector<std::string> sent;
  rig.runner.Start(rig.session.img5Click(), [&](const Result& r) {
    done = r;
    sent = SessionRig::Requests(adapter);
  });
  // Three poll intervals pass inside the read's reply time-out.
  ASSERT_TRUE(rig.PumpUntil([&] { return done.has_value(); }));
  EXPECT_THAT(sent, ElementsAre("CD@0000+59"));
  EXPECT_THAT(rig.view.Log(), ElementsAre("Error 04:Can't read parameter!"));
}

TEST(RunnerTest, AnAbandonedCommandLeavesTheSessionFreeForTheNext) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  adapter.Silent = SimFault::ForCommand(CMD_IDENTIFY);
  bool called = false;
  rig.runner.Start(rig.session.imgReadClick(), [&](const Result&) { called = true; });
  ASSERT_TRUE(rig.session.Busy());
  rig.runner.Abandon();
  EXPECT_FALSE(called);
  EXPECT_FALSE(rig.session.Busy());
  EXPECT_EQ(rig.session.Waiting(), wkNone);
  adapter.Silent = SimFault{};
  std::optional<Result> done;
  rig.runner.Start(rig.session.imgReadClick(), [&](const Result& r) { done = r; });
  ASSERT_TRUE(rig.PumpUntil([&] { return done.has_value(); }));
  EXPECT_TRUE(*done) << done->Reason;
}

// A runner that scans a controller with the in-process adapter as its source.
struct ScanningRig {
  FakeClock clock;
  RecordingView view;
  std::shared_ptr<VirtualAdapter> adapter = std::make_shared<VirtualAdapter>(SimConfig{}, clock);
  std::unique_ptr<HidController> controller;
  Session session{view, clock};
  std::unique_ptr<AdapterWatch> watch;
  std::unique_ptr<Runner> runner;

  ScanningRig() {
    HidControllerOptions options;
    options.Clk = &clock;
    options.PluggedSources[SIM_SOURCE_NAME] = SimSourceFactory(adapter);
    DeviceUri uri;
    std::string error;
    EXPECT_TRUE(ParseDeviceUri(SIM_SOURCE_NAME, uri, error, {SIM_SOURCE_NAME}));
    controller = std::make_unique<HidController>(std::vector<DeviceUri>{uri}, options);
    watch = std::make_unique<AdapterWatch>(*controller, session);
    runner = std::make_unique<Runner>(session, watch.get());
  }
  // Pumps on the fake clock until `until` says so, at most `limit` of clock time.
  bool PumpUntil(const std::function<bool()>& until, milliseconds limit) {
    const auto end = clock.now + limit;
    while (clock.now < end) {
      runner->Pump();
      if (until()) return true;
      if (!StepConversation(session, clock)) clock.now = std::min(runner->NextWake(), end);
    }
    return until();
  }
};

TEST(RunnerTest, ScansAttachTheAdapterAndAnUnpluggedOneFailsTheCommandAtOnce) {
  ScanningRig rig;
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.session.ControlsFromServo; }, milliseconds(2000)));
  EXPECT_THAT(rig.view.Log(), ElementsAre("Info:" + rig.adapter->ProductString,
                                          "Adapter plug-in!", "Servo plug-in!"));
  rig.view.calls.clear();
  // The servo stops answering the block read; the adapter is unplugged while
  // the Write waits for the reply: the next scan takes it away at once.
  rig.adapter->Silent = SimFault::ForCommand(CMD_READ_PARAMS);
  std::optional<Result> done;
  rig.runner->Start(rig.session.img5Click(), [&](const Result& r) { done = r; });
  ASSERT_TRUE(rig.PumpUntil(
      [&] { return rig.session.Busy() && rig.session.Waiting() == wkReply; }, milliseconds(1000)));
  rig.adapter->Remove();
  const auto removedAt = rig.clock.now;
  // The transport says at once that the device went away: the command fails
  // then, not at the reply time-out; the next scan reports the removal.
  ASSERT_TRUE(rig.PumpUntil([&] { return done.has_value(); }, milliseconds(2000)));
  EXPECT_EQ(rig.clock.now, removedAt);
  EXPECT_EQ(done->Outcome, ocFailed);
  ASSERT_TRUE(rig.PumpUntil([&] { return rig.session.AdapterDevice == nullptr; }, SCAN_INTERVAL));
  EXPECT_THAT(rig.view.Log(), ElementsAre("Error 04:Can't read parameter!", "Adapter remove!"));
}

}  // namespace
}  // namespace servoprog::test
