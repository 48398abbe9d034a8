// A batch of servos written alike, against a virtual adapter whose servos are
// swapped as a user at the bench would swap them: unplugged once its line is
// reported, the next one plugged in a second later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "device/Commands.h"
#include "session/AdapterWatch.h"
#include "session/SessionRig.h"
#include "session/WriteBatch.h"
#include "sim/SimSource.h"

namespace servoprog::test {
namespace {

using namespace std::chrono_literals;

// A clock that only records, and runs the bench's script at every pause.
class ScriptClock : public FakeClock {
 public:
  std::function<void()> tick;
  void Sleep(std::chrono::milliseconds duration) override {
    FakeClock::Sleep(duration);
    if (tick) tick();
  }
};

SimServo Named(const std::string& name) {
  SimServo servo = MakeServo(3);
  servo.Block = servo.FactoryBlock = MakeFactoryBlock(3, name, 3, 9, 2021);
  return servo;
}

struct BatchRig {
  ScriptClock clock;
  RecordingView view;
  std::shared_ptr<VirtualAdapter> adapter;
  std::unique_ptr<HidController> controller;
  Session session{view, clock};
  std::unique_ptr<AdapterWatch> watch;
  // The servos still to come, and when the next one is plugged in.
  std::deque<SimServo> queue;
  std::optional<std::chrono::steady_clock::time_point> plugAt;
  // Parameter writes fail while the servo with this name is plugged in.
  std::string failWritesOf;
  std::vector<SimBlock> written;  // each servo's block as it left the bench

  explicit BatchRig(std::deque<SimServo> servos) : queue(std::move(servos)) {
    SimConfig config;
    config.Servo = queue.front();
    queue.pop_front();
    adapter = std::make_shared<VirtualAdapter>(config, clock);
    HidControllerOptions options;
    options.PluggedSources["sim"] = SimSourceFactory(adapter);
    DeviceUri sim;
    std::string error;
    EXPECT_TRUE(ParseDeviceUri("sim", sim, error, {"sim"})) << error;
    controller = std::make_unique<HidController>(std::vector<DeviceUri>{sim}, options);
    watch = std::make_unique<AdapterWatch>(*controller, session);
    clock.tick = [this] {
      if (!plugAt || clock.now < *plugAt || queue.empty()) return;
      plugAt.reset();
      adapter->PlugServo(queue.front());
      queue.pop_front();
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
  // What the user does once a servo's line is out: unplug it, and a second
  // later plug in the next.
  void Swap() {
    written.push_back(adapter->Servo.Block);
    adapter->UnplugServo();
    plugAt = clock.now + 1000ms;
  }
};

TEST(WriteBatchTest, FiveServosOneWriteFailsOneReadsBackDifferentTheOthersAreWritten) {
  std::deque<SimServo> servos;
  for (const char* name : {"SERVO*01", "SERVO*02", "SERVO*03", "SERVO*04", "SERVO*05"})
    servos.push_back(Named(name));
  servos[3].IgnoresWrites = true;
  BatchRig rig(servos);
  rig.failWritesOf = "SERVO 02";
  ASSERT_EQ(rig.watch->WaitForServo(5000ms), AdapterWatch::wrServo);

  BatchSettings settings;
  settings.Count = 5;
  settings.Prepare = [](Session& s) {
    s.Pages.rztrAngle.SetPosition(120);
    s.Pages.ckInv.SetChecked(true);
    return Result::Done();
  };
  std::vector<std::string> lines;
  settings.Done = [&](const BatchServo& servo) {
    lines.push_back(servo.Servo.Name + ": " + BatchOutcomeText(servo));
    rig.Swap();
  };
  const auto start = rig.clock.now;
  const auto pausesBefore = rig.clock.pauses.size();
  const auto done = RunWriteBatch(rig.session, *rig.watch, settings);

  EXPECT_THAT(lines,
              ::testing::ElementsAre(
                  "SERVO 01: ok",
                  "SERVO 02: write failed (the parameter block could not be written: "
                  "the request could not be sent)",
                  "SERVO 03: ok", "SERVO 04: read-back differs at angle, reverse", "SERVO 05: ok"));
  ASSERT_EQ(done.size(), 5u);
  ASSERT_EQ(rig.written.size(), 5u);
  // Each servo that took the write holds the same settings, and keeps its own name.
  for (int i : {0, 2, 4}) {
    const SimBlock& block = rig.written[static_cast<std::size_t>(i)];
    EXPECT_EQ(block[4], 120) << i;
    EXPECT_EQ(block[37] & 0x02, 0x02) << i;
    EXPECT_EQ(block[64 + 7], '0' + i + 1) << i;
  }
  EXPECT_EQ(rig.written[1], servos[1].Block);
  EXPECT_EQ(rig.written[3], servos[3].Block);

  // Time per servo against the protocol's own pauses (the clock only records).
  std::chrono::milliseconds protocol{0};
  for (std::size_t i = pausesBefore; i < rig.clock.pauses.size(); ++i)
    if (rig.clock.pauses[i] == BLOCK_PAUSE) protocol += rig.clock.pauses[i];
  for (const auto& servo : done)
    std::printf("[ figures  ] %s: %lld ms from write to read-back\n", servo.Servo.Name.c_str(),
                static_cast<long long>(servo.Took.count()));
  std::printf("[ figures  ] batch: %lld ms on the clock, %lld ms of it block pauses\n",
              static_cast<long long>((rig.clock.now - start) / 1ms),
              static_cast<long long>(protocol.count()));
}

TEST(WriteBatchTest, StopsBetweenServosWhenAskedAndWaitsThroughAnEmptyBench) {
  BatchRig rig({Named("SERVO*01"), Named("SERVO*02"), Named("SERVO*03")});
  ASSERT_EQ(rig.watch->WaitForServo(5000ms), AdapterWatch::wrServo);
  BatchSettings settings;  // no count: until stopped
  int waits = 0;
  settings.Waiting = [&waits] { ++waits; };
  settings.Done = [&rig](const BatchServo&) { rig.Swap(); };
  // The user stops once the second servo is done and nothing else is plugged in.
  settings.Stop = [&rig] { return rig.written.size() == 2 && !rig.session.ServoPresent; };
  const auto done = RunWriteBatch(rig.session, *rig.watch, settings);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].Servo.Name, "SERVO 02");
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(rig.queue.size(), 1u);
}

// Nothing reaches a servo once an interrupt is recorded: neither the first
// servo when it came before the batch began, nor a servo whose controls were
// being prepared (its settings read from it) when it came.
TEST(WriteBatchTest, NothingIsWrittenAfterAnInterrupt) {
  for (const bool duringPreparation : {false, true}) {
    SCOPED_TRACE(duringPreparation ? "during the preparation" : "before the first servo");
    BatchRig rig({Named("SERVO*01"), Named("SERVO*02")});
    ASSERT_EQ(rig.watch->WaitForServo(5000ms), AdapterWatch::wrServo);
    bool interrupted = !duringPreparation;
    BatchSettings settings;
    settings.Prepare = [&interrupted](Session& s) {
      const Result read = s.imgReadClick();
      interrupted = true;  // Ctrl-C while the servo was read
      s.Pages.rztrAngle.SetPosition(120);
      return read;
    };
    settings.Stop = [&interrupted] { return interrupted; };
    settings.Done = [&rig](const BatchServo&) { rig.Swap(); };
    const auto done = RunWriteBatch(rig.session, *rig.watch, settings);

    for (const SimRecord& record : rig.adapter->Records)
      EXPECT_FALSE(record.Direction == sdRequest && record.Bytes[REQ_COMMAND] == CMD_WRITE_PARAMS)
          << "a parameter write was sent";
    if (duringPreparation) {
      ASSERT_EQ(rig.written.size(), 1u);
      EXPECT_EQ(rig.written[0], Named("SERVO*01").Block);
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(BatchOutcomeText(done[0]),
                "write failed (interrupted before the write; nothing was written)");
    } else {
      EXPECT_EQ(rig.adapter->Servo.Block, Named("SERVO*01").Block);
      EXPECT_TRUE(done.empty());
    }
  }
}

}  // namespace
}  // namespace servoprog::test
