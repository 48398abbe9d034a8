// The write command, shared by `write` and `history restore`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "params/ParamBlock.h"
#include "session/Session.h"

namespace servoprog::cli {

struct WriteRequest {
  // Exactly one source: a parameter file, settings, or a block in memory
  // (loaded into the controls as Open loads a file).
  std::string file;
  std::vector<std::string> settings;
  std::optional<ParamBlock> block;
  bool dryRun = false;
  bool each = false;
  int count = 0;  // with each; 0: until interrupted
  bool json = false;
  // Once the servo is identified, before anything is written: 0 goes on,
  // anything else is the exit status (its message printed).
  // `run` runs a command of the session to its end.
  std::function<int(Session& session, const std::function<Result(Task<Result>)>& run)>
      beforeWrite;
};

// As info, then the write the request describes. Returns the exit status;
// throws UsageError for bad usage or a bad input.
int WriteServo(const Context& ctx, const WriteRequest& request);

// Asks on the terminal; true only for an explicit yes.
bool Confirm(const std::string& question);

}  // namespace servoprog::cli
