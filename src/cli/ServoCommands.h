// The write command, shared by `write` and `history restore`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "params/ParamBlock.h"
#include "session/WriteOperation.h"

namespace servoprog::cli {

struct WriteRequest {
  // Exactly one source: a parameter file, settings, or a block in memory
  // (loaded into the controls as Open loads a file).
  std::string file;
  std::vector<std::string> settings;
  std::optional<ParamBlock> block;
  TServoKind blockKind = skNone;  // with block: the kind it was read from
  std::string blockName;          // with block: what to call it ("entry 0003-2")
  bool dryRun = false;
  bool each = false;
  int count = 0;  // with each: 0: until interrupted
  bool json = false;
  // Put before the message of a bad source ("history restore: ").
  std::string usagePrefix;
  // When set, the write is preceded by a dry run whose outcome this is shown:
  // 0 goes on to the write, anything else is the exit status (its message
  // printed).
  std::function<int(const WriteOutcome& preview)> confirm;
  // Shows a dry run's outcome in place of the plain list of changes.
  std::function<void(const WriteOutcome& preview)> showPreview;
  // Reads the servo back after the write and says whether it holds what was sent.
  bool readBack = false;
};

// As info, then the write the request describes. Returns the exit status;
// throws UsageError for bad usage or a bad input.
int WriteServo(const Context& ctx, const WriteRequest& request);

// Asks on the terminal; true only for an explicit yes.
bool Confirm(const std::string& question);

}  // namespace servoprog::cli
