// Work run aside on a thread of its own: the operation waits for it without
// holding the driver, nothing goes to the adapter meanwhile, the job's end
// wakes the driver through the link's hook, and a dropped operation never
// leaves its job writing into it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/PackageText.h"
#include "session/SessionRig.h"
#include "session/UpdateRun.h"
#include "support/Process.h"
#include "support/SealedPackage.h"

namespace servoprog::test {
namespace {

using ::testing::ElementsAre;

// A gate the job blocks on until the test opens it.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  void Open() {
    {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
    }
    changed.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return open; });
  }
};

// A command that first runs `job` aside, then reads the servo's first chunk.
Task<Result> AsideThenRead(Session& session, std::function<void()> job, int& sum,
                           const int& found) {
  co_await session.RunAside(std::move(job));
  // What the job left is read only once the command has resumed.
  sum = found;
  std::uint8_t block[MAX_CHUNK] = {};
  const bool read = co_await session.ReadBlock(CMD_READ_PARAMS, 0, block, MAX_CHUNK);
  co_return read ? Result::Done() : Result::Failed("no block");
}

TEST(RunAsideTest, TheCommandWaitsForItsJobSendingNothingAndResumesWhenItsEndWakesTheDriver) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  std::atomic<int> wakes{0};
  rig.session.SetWakeHook([&wakes] { ++wakes; });
  Gate gate;
  int found = 0;
  int sum = -1;
  std::function<void()> job = [&gate, &found] {
    gate.Pass();
    found = 42;
  };
  std::optional<Result> done;
  std::vector<std::string> sent;  // when the command ends (a poll may follow it)
  ASSERT_TRUE(rig.runner.Start(AsideThenRead(rig.session, std::move(job), sum, found),
                               [&](const Result& r) {
                                 done = r;
                                 sent = SessionRig::Requests(adapter);
                               }));

  // While the job blocks: the driver is never held, no poll or deadline
  // wakes the command, nothing is sent, a second command is refused.
  for (int turn = 0; turn < 5; ++turn) {
    EXPECT_EQ(rig.session.Waiting(), wkJob);
    EXPECT_GT(rig.runner.NextWake(), rig.clock.now) << "nothing is due while the job runs";
    rig.clock.now += std::chrono::seconds(1);
    rig.runner.Pump();
  }
  EXPECT_FALSE(done);
  EXPECT_TRUE(adapter.Records.empty());
  std::optional<Result> second;
  EXPECT_FALSE(rig.runner.Start(rig.session.imgReadClick(),
                                [&second](const Result& r) { second = r; }));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Outcome, ocRefused);
  EXPECT_EQ(wakes, 0);

  gate.Open();
  rig.session.WaitForJob();
  EXPECT_EQ(wakes, 1) << "the job's end wakes the driver";
  EXPECT_EQ(rig.runner.NextWake(), rig.clock.now) << "a finished job is taken at once";
  ASSERT_TRUE(rig.PumpUntil([&done] { return done.has_value(); }));
  EXPECT_TRUE(*done) << done->Reason;
  EXPECT_EQ(sum, 42);
  EXPECT_THAT(sent, ElementsAre("CD@0000+59"));
  rig.session.SetWakeHook({});
}

TEST(RunAsideTest, AnAbandonedCommandWaitsForItsJobBeforeItIsDropped) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  Gate gate;
  std::atomic<bool> finished{false};
  int found = 0;
  int sum = -1;
  std::function<void()> job = [&gate, &found, &finished] {
    gate.Pass();
    found = 7;
    finished = true;
  };
  bool called = false;
  ASSERT_TRUE(rig.runner.Start(AsideThenRead(rig.session, std::move(job), sum, found),
                               [&called](const Result&) { called = true; }));
  ASSERT_EQ(rig.session.Waiting(), wkJob);
  gate.Open();
  rig.runner.Abandon();
  EXPECT_TRUE(finished) << "the job ended before its command was dropped";
  EXPECT_EQ(rig.session.Waiting(), wkNone);
  rig.runner.Pump();
  EXPECT_FALSE(called);
  EXPECT_EQ(sum, -1) << "the dropped command never resumed";
  EXPECT_TRUE(adapter.Records.empty());
  // The session is free for the next command.
  std::optional<Result> next;
  ASSERT_TRUE(rig.runner.Start(rig.session.imgReadClick(), [&next](const Result& r) { next = r; }));
  ASSERT_TRUE(rig.PumpUntil([&next] { return next.has_value(); }));
  EXPECT_TRUE(*next) << next->Reason;
}

Task<std::string> AsideThatThrows(AdapterLink& link) {
  std::function<void()> job = [] { throw std::runtime_error("out of memory"); };
  try {
    co_await link.RunAside(std::move(job));
  } catch (const std::runtime_error& error) {
    co_return std::string("caught: ") + error.what();
  }
  co_return "nothing thrown";
}

TEST(RunAsideTest, WhatTheJobThrowsReachesTheOperation) {
  SessionRig rig;
  EXPECT_EQ(rig.Run(AsideThatThrows(rig.session)), "caught: out of memory");
  EXPECT_EQ(rig.session.Waiting(), wkNone);
}

TEST(RunAsideTest, TheUpdateReadsItsPackageAsideAndGoesOnOnlyOnceTheJobEnded) {
  SessionRig rig;
  VirtualAdapter& adapter = rig.Ready();
  TempDir dir;
  const std::string package = SealPackage(dir.path(), SimplePackage());
  ASSERT_FALSE(package.empty());
  rig.Clear();
  std::atomic<int> wakes{0};
  rig.session.SetWakeHook([&wakes] { ++wakes; });
  UpdateSettings settings;
  settings.Random = [] { return std::uint8_t{7}; };
  UpdateRun run(rig.session, settings);
  run.Start();
  rig.Settle();
  ASSERT_EQ(run.State(), UpdateRun::usWantPackage);
  const std::size_t sentBefore = adapter.Records.size();

  run.PackageChosen(package);
  EXPECT_EQ(rig.session.Waiting(), wkJob) << "the package is read off the driver's thread";
  EXPECT_EQ(run.State(), UpdateRun::usChecking);
  EXPECT_EQ(adapter.Records.size(), sentBefore) << "no key exchange before the package is read";
  rig.session.WaitForJob();
  EXPECT_EQ(wakes, 1);
  rig.Settle();
  ASSERT_TRUE(run.Ended());
  EXPECT_TRUE(run.Outcome()) << run.Outcome().Reason;
  EXPECT_THAT(rig.view.Log(), ElementsAre("Boot Version:V1.3", "Update....Don't Remove device!",
                                          "Success Update!"));
  rig.session.SetWakeHook({});
}

}  // namespace
}  // namespace servoprog::test
