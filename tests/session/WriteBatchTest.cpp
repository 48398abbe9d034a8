// A batch of servos written alike, against a virtual adapter whose servos are
// swapped as a user at the bench would swap them: unplugged once its line is
// reported, the next one plugged in a second later. The runner scans, attaches
// and polls meanwhile, as a front end's driver has it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "session/BenchRig.h"
#include "session/WriteBatch.h"
#include "session/WriteOperation.h"

namespace servoprog::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

SimServo Named(const std::string& name, std::uint8_t kind = 3) {
  SimServo servo = MakeServo(kind);
  servo.Block = servo.FactoryBlock = MakeFactoryBlock(kind, name, 3, 9, 2021);
  return servo;
}

// How the user takes a servo off the bench: the servo alone, or the adapter
// with it (plugged in again a second later with the next servo).
enum TSwap { swServo, swAdapter };

struct BatchBench : BenchRig {
  // The servos still to come.
  std::deque<SimServo> queue;
  TSwap swap = swServo;
  // Parameter writes fail while the servo with this name is plugged in.
  std::string failWritesOf;
  // Each servo's block as it left the bench, and the parameter write reports
  // it got.
  std::vector<SimBlock> written;
  std::vector<int> writes;
  int writesBefore = 0;
  std::vector<std::string> lines;

  explicit BatchBench(std::deque<SimServo> servos) : BenchRig(servos.front()) {
    queue = std::move(servos);
    queue.pop_front();
    Faults();
    script = [this] {
      if (!plugAt || clock.now < *plugAt || queue.empty()) return;
      plugAt.reset();
      adapter->PlugServo(queue.front());
      queue.pop_front();
      if (adapter->Removed()) adapter->Reconnect();
      Faults();
    };
  }
  void Faults() {
    const bool fail = BlockName(Block()) == failWritesOf && adapter->Servo.TypeCode != 0;
    adapter->FailWrite = fail ? SimFault::ForCommand(CMD_WRITE_PARAMS) : SimFault{};
  }
  ParamBlock Block() const {
    ParamBlock block{};
    std::copy(adapter->Servo.Block.begin(), adapter->Servo.Block.end(), block.begin());
    return block;
  }
  // What the user does once a servo's line is out.
  void Swap() {
    written.push_back(adapter->Servo.Block);
    const int now = Requests(CMD_WRITE_PARAMS);
    writes.push_back(now - writesBefore);
    writesBefore = now;
    adapter->UnplugServo();
    if (swap == swAdapter) adapter->Remove();
    plugAt = clock.now + 1000ms;
  }
  // Settings that record each servo's line and swap it.
  BatchSettings Recording() {
    BatchSettings settings;
    settings.Done = [this](const BatchServo& servo) {
      lines.push_back(servo.Servo.Name + ": " + BatchOutcomeText(servo));
      Swap();
    };
    return settings;
  }
  // Starts the batch once the first servo is identified and drives it to its
  // end; false when it did not end within a minute on the clock.
  bool Run(WriteBatch& batch) {
    if (!RunUntil([this] { return ServoIdentified(); }, 5000ms)) return false;
    batch.Start();
    return RunUntil([&batch] { return batch.Ended(); }, 60000ms);
  }
};

Task<Result> AngleAndReverse(Session& s) {
  s.Pages.rztrAngle.SetPosition(120);
  s.Pages.ckInv.SetChecked(true);
  co_return Result::Done();
}

// The settings written as a front end's write operation writes them.
Task<Result> AngleThroughTheWriteOperation(Session& s) {
  WriteOutcome outcome;
  const std::vector<std::string> settings{"angle=120"};
  const Result written =
      co_await WriteFrom(s, WriteSource::FromSettings(settings), WriteOptions{}, outcome);
  co_return written;
}

TEST(WriteBatchTest, FiveServosOneWriteFailsOneReadsBackDifferentTheOthersAreWritten) {
  std::deque<SimServo> servos;
  for (const char* name : {"SERVO*01", "SERVO*02", "SERVO*03", "SERVO*04", "SERVO*05"})
    servos.push_back(Named(name));
  servos[3].IgnoresWrites = true;
  BatchBench bench(servos);
  bench.failWritesOf = "SERVO 02";
  BatchSettings settings = bench.Recording();
  settings.Count = 5;
  settings.Prepare = AngleAndReverse;
  // The protocol's pauses of each servo, from its preparation on.
  std::size_t mark = 0;
  std::vector<std::chrono::milliseconds> pauses;
  settings.Done = [&, record = settings.Done](const BatchServo& servo) {
    std::chrono::milliseconds sum{0};
    for (std::size_t i = mark; i < bench.clock.pauses.size(); ++i) sum += bench.clock.pauses[i];
    pauses.push_back(sum);
    record(servo);
  };
  WriteBatch batch(bench.session, *bench.runner, settings);
  batch.OnChange = [&] {
    if (batch.State() == WriteBatch::bsPreparing) mark = bench.clock.pauses.size();
  };
  ASSERT_TRUE(bench.Run(batch));

  EXPECT_THAT(bench.lines,
              ElementsAre("SERVO 01: ok",
                          "SERVO 02: write failed (the parameter block could not be written: "
                          "the request could not be sent)",
                          "SERVO 03: ok", "SERVO 04: read-back differs at angle, reverse",
                          "SERVO 05: ok"));
  ASSERT_EQ(batch.Servos().size(), 5u);
  EXPECT_EQ(batch.OkCount(), 3);
  EXPECT_EQ(batch.FailedCount(), 2);
  EXPECT_EQ(batch.Status(), 1);
  EXPECT_FALSE(batch.Stopped());
  ASSERT_EQ(bench.written.size(), 5u);
  // Each servo that took the write holds the same settings, and keeps its own name.
  for (int i : {0, 2, 4}) {
    const SimBlock& block = bench.written[static_cast<std::size_t>(i)];
    EXPECT_EQ(block[4], 120) << i;
    EXPECT_EQ(block[37] & 0x02, 0x02) << i;
    EXPECT_EQ(block[64 + 7], '0' + i + 1) << i;
  }
  EXPECT_EQ(bench.written[1], servos[1].Block);
  EXPECT_EQ(bench.written[3], servos[3].Block);
  // A servo's time, from its preparation to its read-back, is its protocol
  // pauses alone: no poll or scan comes between its steps.
  ASSERT_EQ(pauses.size(), 5u);
  for (std::size_t i : {0u, 2u, 4u}) {
    EXPECT_GT(pauses[i].count(), 0) << i;
    EXPECT_EQ(batch.Servos()[i].Took, pauses[i]) << i;
  }
}

// The batch is pinned to its first servo's kind: a servo of another kind gets
// its own line and not one byte of the batch's settings; the batch goes on.
// The same whether the batch prepares the controls and writes them, or the
// front end gives a write operation of its own.
TEST(WriteBatchTest, AServoOfAnotherKindIsReportedAndNeverWritten) {
  for (const bool writeOperation : {false, true}) {
    SCOPED_TRACE(writeOperation ? "a write operation" : "prepared controls");
    BatchBench bench({Named("SERVO*01"), Named("OTHER*04", 4), Named("SERVO*03")});
    BatchSettings settings = bench.Recording();
    settings.Count = 3;
    if (writeOperation) {
      settings.Write = AngleThroughTheWriteOperation;
    } else {
      settings.Prepare = AngleAndReverse;
    }
    WriteBatch batch(bench.session, *bench.runner, settings);
    ASSERT_TRUE(bench.Run(batch));

    EXPECT_EQ(batch.Kind(), skType3);
    EXPECT_THAT(bench.lines,
                ElementsAre("SERVO 01: ok",
                            "OTHER 04: not written (a type4 servo in a batch of type3 servos)",
                            "SERVO 03: ok"));
    // The block goes out in two reports.
    EXPECT_THAT(bench.writes, ElementsAre(2, 0, 2));
    EXPECT_EQ(bench.written[1], Named("OTHER*04", 4).Block);
    EXPECT_EQ(bench.written[2][4], 120);
    EXPECT_EQ(batch.Servos()[1].Outcome, boOtherKind);
    EXPECT_EQ(batch.OkCount(), 2);
    EXPECT_EQ(batch.Status(), 1);
  }
}

// The adapter taken off with each servo and plugged in again with the next:
// the runner attaches it afresh and the batch goes on with the new servo.
TEST(WriteBatchTest, AnAdapterUnpluggedAndPluggedInAgainWithTheNextServoIsPickedUp) {
  BatchBench bench({Named("SERVO*01"), Named("SERVO*02"), Named("SERVO*03")});
  bench.swap = swAdapter;
  BatchSettings settings = bench.Recording();
  settings.Count = 3;
  settings.Prepare = AngleAndReverse;
  WriteBatch batch(bench.session, *bench.runner, settings);
  ASSERT_TRUE(bench.Run(batch)) << "the batch still " << WriteBatch::StateName(batch.State());

  EXPECT_THAT(bench.lines, ElementsAre("SERVO 01: ok", "SERVO 02: ok", "SERVO 03: ok"));
  EXPECT_THAT(bench.writes, ElementsAre(2, 2, 2));
  EXPECT_EQ(batch.Status(), 0);
  const auto log = bench.view.Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Adapter plug-in!"), 3);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Adapter remove!"), 2);
}

TEST(WriteBatchTest, StopsBetweenServosWhenAskedAndWaitsThroughAnEmptyBench) {
  BatchBench bench({Named("SERVO*01"), Named("SERVO*02"), Named("SERVO*03")});
  BatchSettings settings = bench.Recording();  // no count: until stopped
  int waits = 0;
  settings.Waiting = [&waits] { ++waits; };
  // The user stops once the second servo is done and nothing else is plugged in.
  settings.Stop = [&bench] { return bench.written.size() == 2 && !bench.session.ServoPresent; };
  WriteBatch batch(bench.session, *bench.runner, settings);
  ASSERT_TRUE(bench.Run(batch));
  ASSERT_EQ(batch.Servos().size(), 2u);
  EXPECT_EQ(batch.Servos()[1].Servo.Name, "SERVO 02");
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(bench.queue.size(), 1u);
  EXPECT_TRUE(batch.Stopped());
  EXPECT_TRUE(batch.StoppedWhileWaiting());
  EXPECT_EQ(batch.Status(), 0);
}

// A stop asked by the driver while the bench is empty and nothing is
// settled (no adapter: no poll) ends the batch at once.
TEST(WriteBatchTest, AStopCheckedWhileNoAdapterIsThereEndsTheWait) {
  BatchBench bench({Named("SERVO*01"), Named("SERVO*02")});
  bench.swap = swAdapter;
  bool stop = false;
  BatchSettings settings = bench.Recording();
  settings.Stop = [&stop] { return stop; };
  WriteBatch batch(bench.session, *bench.runner, settings);
  ASSERT_TRUE(bench.RunUntil([&bench] { return bench.ServoIdentified(); }, 5000ms));
  batch.Start();
  ASSERT_TRUE(bench.RunUntil([&bench] { return bench.session.AdapterDevice == nullptr; }, 5000ms));
  EXPECT_EQ(batch.State(), WriteBatch::bsWaiting);
  stop = true;
  batch.CheckStop();
  EXPECT_TRUE(batch.Ended());
  EXPECT_TRUE(batch.StoppedWhileWaiting());
  EXPECT_EQ(batch.Servos().size(), 1u);
}

// A stop asked while a servo is written is taken once that servo is written
// and read back: its line is ok, and the batch ends there as stopped with a
// servo in hand, the last servo of a count too. Nothing else is written.
TEST(WriteBatchTest, AStopDuringAWriteEndsTheBatchOnceThatServoIsReadBack) {
  for (const int count : {0, 1}) {
    SCOPED_TRACE(count);
    BatchBench bench({Named("SERVO*01"), Named("SERVO*02")});
    BatchSettings settings = bench.Recording();
    settings.Count = count;
    settings.Prepare = AngleAndReverse;
    settings.Stop = [&bench] { return bench.Requests(CMD_WRITE_PARAMS) > 0; };
    WriteBatch batch(bench.session, *bench.runner, settings);
    ASSERT_TRUE(bench.Run(batch));
    EXPECT_THAT(bench.lines, ElementsAre("SERVO 01: ok"));
    EXPECT_THAT(bench.writes, ElementsAre(2));
    EXPECT_TRUE(batch.Stopped());
    EXPECT_FALSE(batch.StoppedWhileWaiting());
    EXPECT_EQ(batch.Status(), 0);
  }
}

// Nothing reaches a servo once a stop is asked: neither the first servo when
// it came before the batch began, nor a servo whose controls were being
// prepared (its settings read from it) when it came.
TEST(WriteBatchTest, NothingIsWrittenAfterAStop) {
  for (const bool duringPreparation : {false, true}) {
    SCOPED_TRACE(duringPreparation ? "during the preparation" : "before the first servo");
    BatchBench bench({Named("SERVO*01"), Named("SERVO*02")});
    bool interrupted = !duringPreparation;
    BatchSettings settings = bench.Recording();
    settings.Prepare = [&interrupted](Session& s) -> Task<Result> {
      const Result read = co_await s.imgReadClick();
      interrupted = true;  // Ctrl-C while the servo was read
      s.Pages.rztrAngle.SetPosition(120);
      co_return read;
    };
    settings.Stop = [&interrupted] { return interrupted; };
    WriteBatch batch(bench.session, *bench.runner, settings);
    ASSERT_TRUE(bench.Run(batch));

    EXPECT_EQ(bench.Requests(CMD_WRITE_PARAMS), 0) << "a parameter write was sent";
    EXPECT_TRUE(batch.Stopped());
    EXPECT_FALSE(batch.StoppedWhileWaiting());
    if (duringPreparation) {
      ASSERT_EQ(bench.written.size(), 1u);
      EXPECT_EQ(bench.written[0], Named("SERVO*01").Block);
      ASSERT_EQ(batch.Servos().size(), 1u);
      EXPECT_EQ(BatchOutcomeText(batch.Servos()[0]),
                "write failed (interrupted before the write; nothing was written)");
      EXPECT_EQ(batch.Status(), 1);
    } else {
      EXPECT_EQ(bench.adapter->Servo.Block, Named("SERVO*01").Block);
      EXPECT_TRUE(batch.Servos().empty());
    }
  }
}

}  // namespace
}  // namespace servoprog::test
