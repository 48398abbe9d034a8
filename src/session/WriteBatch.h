// A batch of servos written alike: the servo plugged in is written, its block
// read back and compared with what was written, then the batch waits for it
// to be unplugged and the next one plugged in. A servo that fails is
// reported and the batch goes on. The front end says how the controls are
// prepared for each servo (a file opened, settings applied) and when to stop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "params/ParamDiff.h"
#include "session/AdapterWatch.h"
#include "session/Session.h"

namespace servoprog {

enum TBatchOutcome {
  boOk,               // written, and read back as written
  boWriteFailed,      // not prepared, or the write failed
  boReadBackFailed,   // written, but the block could not be read back
  boReadBackDiffers,  // written, and read back with differences
};

struct BatchServo {
  ServoInfo Servo;
  TBatchOutcome Outcome = boOk;
  // Why it failed, in words; empty when ok.
  std::string Reason;
  // What the read-back holds against what was written (boReadBackDiffers).
  std::vector<ParamChange> Differences;
  // Clock time from the start of this servo's write to the end of its read-back.
  std::chrono::milliseconds Took{0};
};

// "ok", "write failed (...)", "read-back failed (...)",
// "read-back differs at angle, byte 90".
std::string BatchOutcomeText(const BatchServo& servo);

}  // namespace servoprog
