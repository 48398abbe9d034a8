// Hints beside the status log: each given when its rule applies, never when
// it does not, never into the log, and the silent adapter's only once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/PackageText.h"
#include "session/SessionRig.h"
#include "session/UpdateRun.h"
#include "support/Process.h"
#include "support/SealedPackage.h"

namespace servoprog::test {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct HintRig : SessionRig {
  std::vector<Hint> hints;
  HintRig() {
    // Every hint the session raises is collected here, in order, instead of going to the status
    // log.
    session.OnHint = [this](const Hint& hint) { hints.push_back(hint); };
  }
  std::vector<THintKind> Kinds() const {
    std::vector<THintKind> kinds;
    for (const Hint& h : hints) kinds.push_back(h.Kind);
    return kinds;
  }
};

// Starts from a type-3 servo and overrides only its type code and the marker in its firmware
// reply.
SimServo ServoWithFirmwareMarker(std::uint8_t typeCode, std::uint8_t marker) {
  SimServo servo = MakeServo(3);
  servo.TypeCode = typeCode;
  servo.Firmware = {0x01, marker, 0x00};
  return servo;
}

TEST(HintsTest, AnInvalidFirmwareReplyHintsAtTheUpdateButNoServoDoesNot) {
  {
    HintRig rig;
    rig.Ready(ServoWithFirmwareMarker(3, 0x12));  // "03 01 12 00": answered, not valid
    rig.Clear();
    rig.Run(rig.session.imgReadClick());
    EXPECT_THAT(rig.view.Log(), ElementsAre("Error 02:Please check connect of module!"));
    ASSERT_THAT(rig.Kinds(), ElementsAre(hkFirmwareNotRunning));
    EXPECT_THAT(rig.hints[0].Text, HasSubstr("UPF"));
  }
  {
    HintRig rig;
    // A type-0 servo answers with all zeros. That reads as no servo, which gets the error line but
    // no firmware hint.
    rig.Ready(MakeServo(0));  // no servo: the identify reply is all zero
    rig.Clear();
    rig.Run(rig.session.imgReadClick());
    EXPECT_THAT(rig.view.Log(), ElementsAre("Error 02:Please check connect of module!"));
    EXPECT_THAT(rig.hints, IsEmpty());
  }
}

TEST(HintsTest, ASilentAdapterIsHintedOnceUntilItAnswersAgain) {
  HintRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  adapter.Silent = SimFault::ForCommand(CMD_IDENTIFY);
  rig.Poll();
  rig.Poll();
  rig.Poll();
  // Three failing polls in a row produce only one hint.
  EXPECT_THAT(rig.Kinds(), ElementsAre(hkAdapterSilent));
  EXPECT_THAT(rig.view.Log(), IsEmpty()) << "a failed poll stays out of the status log";
  adapter.Silent = SimFault{};
  // One answered poll re-arms the hint, so the next failure raises it again.
  rig.Poll();
  adapter.Silent = SimFault::ForCommand(CMD_IDENTIFY);
  rig.Poll();
  EXPECT_THAT(rig.Kinds(), ElementsAre(hkAdapterSilent, hkAdapterSilent));
}

TEST(HintsTest, NoAdapterWithinTheFirstSecondsIsHintedOnceAndNeverWithAnAdapter) {
  for (bool withAdapter : {false, true}) {
    HintRig rig;
    if (withAdapter) rig.Ready();
    // A runner that scans a controller with no sources: no device is ever found.
    HidController controller({}, {});
    AdapterWatch watch(controller, rig.session);
    Runner runner(rig.session, &watch);
    // Running for twice the hint delay shows that the hint appears once and does not repeat while
    // no adapter is found.
    const auto end = rig.clock.now + 2 * NO_ADAPTER_HINT_AFTER;
    while (rig.clock.now < end) {
      runner.Pump();
      // When no exchange is pending, the clock jumps to the runner's next wake-up, so the loop
      // never spins in place.
      if (!StepConversation(rig.session, rig.clock)) rig.clock.now = runner.NextWake();
    }
    if (withAdapter)
      EXPECT_THAT(rig.hints, IsEmpty());
    else
      EXPECT_THAT(rig.Kinds(), ElementsAre(hkNoAdapter));
    if (!rig.hints.empty()) {
      EXPECT_THAT(rig.hints[0].Text, HasSubstr(UDEV_RULE_PATH));
      // The hint must name the installed rule path and not a path inside the source tree.
      EXPECT_THAT(rig.hints[0].Text, ::testing::Not(HasSubstr("packaging/")));
    }
  }
}

struct UpdateHintRig : HintRig {
  TempDir dir;
  UpdateSettings settings;
  UpdateHintRig() {
    // A fixed random byte keeps each update run the same from one test run to the next.
    settings.Random = [] { return std::uint8_t{7}; };
  }
  Result Flash(const std::string& packageText) {
    UpdateRun run(session, settings);
    run.Start();
    Settle();
    run.PackageChosen(SealPackage(dir.path(), packageText));
    Settle();
    // Answers the question only if the run stopped to ask one, so packages that fail before the
    // question work too.
    if (run.State() == UpdateRun::usWantAnswer) {
      run.Answer(1);
      Settle();
    }
    return run.Outcome();
  }
};

TEST(HintsTest, APackageForAnotherModelNamesBothModels) {
  UpdateHintRig rig;
  SimServo servo = MakeServo(3);
  // The servo reports model bytes 40 20 while the package is for 30 10. The hint quotes both
  // models with their bytes.
  servo.Model = {0x40, 0x20};
  rig.Ready(servo);
  rig.Clear();
  const Result outcome = rig.Flash(SimplePackage("@3010SV3010"));
  EXPECT_EQ(outcome.Outcome, ocFailed);
  EXPECT_THAT(rig.view.Log(), ElementsAre("Boot Version:V1.3", "Error 1030:Firmware is incorrect."));
  ASSERT_THAT(rig.Kinds(), ElementsAre(hkOtherModel));
  EXPECT_THAT(rig.hints[0].Text, HasSubstr("\"SV3010\" (model bytes 30 10)"));
  EXPECT_THAT(rig.hints[0].Text, HasSubstr("\"SV 3010 \" has model bytes 40 20"));
}

TEST(HintsTest, AnUpdateThatFailsAfterItsFirstEraseSaysTheFirmwareIsIncomplete) {
  {
    UpdateHintRig rig;
    VirtualAdapter& adapter = rig.Ready();
    rig.Clear();
    adapter.WrongBootDataAt = 3;  // a line after the first erase
    EXPECT_EQ(rig.Flash(SimplePackage("@3010SV3010")).Outcome, ocFailed);
    EXPECT_THAT(rig.Kinds(), ElementsAre(hkFirmwareIncomplete));
  }
  {
    // Refused before anything was erased: nothing to repair, no hint.
    UpdateHintRig rig;
    rig.Ready();
    rig.Clear();
    // An empty package is refused before any erase, so nothing needs repair and no hint appears.
    EXPECT_EQ(rig.Flash("").Outcome, ocFailed);
    EXPECT_THAT(rig.hints, IsEmpty());
  }
}

}  // namespace
}  // namespace servoprog::test
