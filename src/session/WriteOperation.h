// Write as one operation, from any source: the controls as they stand, a
// parameter file, a block kept from an earlier read (a history entry), or
// NAME=VALUE settings applied to the servo's own values. Every source reaches
// the servo through the controls of its kind, as in the window; the source
// is checked before the first report goes out.
//
// A dry run does everything up to the write: it reads the servo's block,
// puts the source into the controls and merges them into that block, and
// returns what the write would change instead of writing it. For a block
// source it also says which bytes of the block would not reach the servo as
// they are. Asking the user in between (a restore) is two operations run
// back to back: the dry run, then the write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "common/Task.h"
#include "params/ParamDiff.h"
#include "params/ParamFile.h"
#include "params/ServoKind.h"
#include "session/Session.h"

namespace servoprog {

enum TWriteSourceKind {
  wsControls,  // the controls as they stand
  wsFile,      // a parameter file, opened as Open does
  wsBlock,     // a block in memory, loaded as Open loads a file
  wsSettings,  // NAME=VALUE settings on the values read from this servo
};

struct WriteSource {
  TWriteSourceKind Kind = wsControls;
  std::filesystem::path File;
  ParamBlock Block{};
  // wsBlock: the kind of servo the block was read from, and what to call it
  // in a refusal ("entry 0003-2").
  TServoKind BlockKind = skNone;
  std::string BlockName;
  std::vector<std::string> Settings;

  static WriteSource Controls() { return {}; }
  static WriteSource FromFile(std::filesystem::path file);
  static WriteSource FromBlock(const ParamBlock& block, TServoKind kind, std::string name);
  static WriteSource FromSettings(std::vector<std::string> settings);
};

// A byte of a block source that the write would not send as the block holds it.
struct ByteNote {
  std::size_t Offset = 0;
  std::uint8_t Source = 0;  // in the block given
  std::uint8_t Sent = 0;    // in the block the write sends
};

struct WriteOptions {
  // Everything up to the write, and what it would change; nothing written.
  bool DryRun = false;
  // Asked once the controls are prepared, right before the write: true ends
  // the operation there (failed), with nothing written.
  std::function<bool()> Stop;
  // After a write: read the servo back (as Read does) and compare it with
  // the block sent; differences fail the operation.
  bool ReadBack = false;
};

struct WriteOutcome {
  // The source itself was at fault (the file, a setting, a block of another
  // kind): bad input, not a failed device.
  bool BadSource = false;
  // The failure is the Read's or the Write's, which the status log has said
  // already; otherwise the reason is for the front end to say.
  bool Logged = false;
  // The servo the operation found.
  ServoInfo Servo;
  // A moved setting value said in words, once per setting that moved.
  std::vector<std::string> Moved;
  // Dry run: the servo's block, the block the write would send, and what
  // differs between them by parameter name.
  std::optional<ParamBlock> Current;
  std::optional<ParamBlock> Merged;
  std::vector<ParamChange> Changes;
  // Dry run from a block: its bytes the controls do not carry (the servo
  // keeps its own) and those the controls encode otherwise.
  std::vector<ByteNote> NotCarried;
  std::vector<ByteNote> Derived;
  // Read back after the write: the block sent, the block the servo then
  // held, and what differs between them.
  std::optional<ParamBlock> Sent;
  std::optional<ParamBlock> ReadBack;
  std::vector<ParamChange> ReadBackDifferences;
};

// Checks a source without the servo: the file opens and is sound; every
// setting is NAME=VALUE with a name and a value some kind of servo takes.
// Refused with the reason; done otherwise.
Result CheckWriteSource(const WriteSource& source);

// The write (or a dry run) on the identified servo. Done; failed (a read or
// the write failed, or `Stop` said so); or refused (the source is bad:
// `out.BadSource`; or the session does not allow it now). Logs exactly what
// Read and Write log.
Task<Result> WriteFrom(Session& session, WriteSource source, WriteOptions options,
                       WriteOutcome& out);

}  // namespace servoprog
