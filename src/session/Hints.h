// Advice beside the status log: what to do next when something went wrong in
// a way a hobbyist can fix. The status log keeps exactly its own lines; a
// hint goes to a place of its own (standard error in the command line, a
// hint line under the log in the window). The texts and the rules for when
// each applies live here and in the operations, so every front end says the
// same.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace servoprog {

enum THintKind {
  hkNoAdapter,           // no adapter became ready within NO_ADAPTER_HINT_AFTER of start
  hkFirmwareNotRunning,  // the servo answered, but its firmware is not running
  hkOtherModel,          // the package is for another model of servo
  hkFirmwareIncomplete,  // an update failed after it began erasing
  hkAdapterSilent,       // the adapter stopped answering the poll
};

struct Hint {
  THintKind Kind;
  std::string Text;
};

// Where the package installs the rule that lets users open the adapter.
constexpr const char* UDEV_RULE_PATH = "/usr/lib/udev/rules.d/70-servoprog.rules";

Hint NoAdapterHint();
Hint FirmwareNotRunningHint();
// `servoName` empty when the servo was not identified.
Hint OtherModelHint(const std::string& packageModelName, std::array<std::uint8_t, 2> packageModel,
                    std::array<std::uint8_t, 2> servoModel, const std::string& servoName);
Hint FirmwareIncompleteHint();
Hint AdapterSilentHint();

}  // namespace servoprog
