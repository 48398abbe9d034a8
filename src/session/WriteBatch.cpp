#include "session/WriteBatch.h"

namespace servoprog {

std::string BatchOutcomeText(const BatchServo& servo) {
  auto withReason = [&servo](const char* text) {
    return servo.Reason.empty() ? std::string(text) : std::string(text) + " (" + servo.Reason + ")";
  };
  switch (servo.Outcome) {
    case boOk:
      return "ok";
    case boWriteFailed:
      return withReason("write failed");
    case boReadBackFailed:
      return withReason("read-back failed");
    case boReadBackDiffers: {
      std::string where;
      for (const ParamChange& change : servo.Differences)
        where += (where.empty() ? "" : ", ") + change.Name;
      return "read-back differs at " + where;
    }
  }
  return "";
}

}  // namespace servoprog
