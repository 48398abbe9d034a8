// The history of servo blocks: every parameter block read from a servo is
// kept, when it differs from the newest one kept for that servo, as a plain
// parameter file in a folder of that servo under the user's data folder. It
// is the copy a user goes back to after a wrong click, a factory default or a
// failed firmware update.
//
// Layout, one folder per servo, one file per entry:
//   ROOT/type3_AB%20CD_2021%2F9%2F3_V01130A/000007-20261212T202516Z.svo
// The folder name is the servo's kind, name, production date and firmware
// text, each percent-escaped (every byte but letters, digits and '-'), so no
// byte of a servo's name ever reaches a path as it is. The file name is a
// sequence number, which orders the entries, and the time the block was read
// (UTC). Each file is written whole through a temporary file and a rename,
// so a crash leaves either the entry or nothing; any other name in the
// folders is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "params/ParamBlock.h"
#include "session/Session.h"

namespace servoprog {

// How many entries are kept per servo; the oldest go first.
constexpr std::size_t HISTORY_LIMIT = 100;

// The history folder of this user: $XDG_DATA_HOME/servoprog/history, or
// ~/.local/share/servoprog/history when XDG_DATA_HOME is unset or not an
// absolute path (the platform's own data folder on Windows and macOS). Empty
// when there is no home folder to put it in.
std::filesystem::path DefaultHistoryFolder();

struct HistoryEntry {
  // Names the entry for `history show` and `restore`: the servo's tag and the
  // sequence number ("5f3a09c1-7"). Stable while the entry exists.
  std::string Id;
  std::uint64_t Sequence = 0;
  // When the block was read.
  std::chrono::system_clock::time_point Time;
  std::filesystem::path File;
  ParamBlock Block{};
};

struct HistoryServo {
  ServoInfo Servo;
  // Eight hexadecimal digits derived from the folder name; the first part of
  // every entry's Id.
  std::string Tag;
  std::filesystem::path Folder;
  // Oldest first. Files that cannot be read as a block are left out.
  std::vector<HistoryEntry> Entries;
};

class History {
 public:
  // Keeps the history under `root` (DefaultHistoryFolder() for the user's).
  explicit History(std::filesystem::path root = DefaultHistoryFolder());

  const std::filesystem::path& Root() const { return root_; }

  // Told once, with the folder or file and the reason, when an entry could
  // not be kept; later failures are silent. Nothing is ever thrown.
  std::function<void(const std::string& problem)> OnProblem;
  // The time stamped on new entries; the system's clock when empty.
  std::function<std::chrono::system_clock::time_point()> Now;

  // Keeps `block` as the newest entry of `servo` unless it equals the newest
  // one kept, then drops the oldest beyond HISTORY_LIMIT. Returns true when
  // an entry was added. A servo of no known kind is not recorded.
  bool Record(const ServoInfo& servo, const ParamBlock& block);

  // Every servo with at least one entry, ordered by kind, name, date and firmware.
  std::vector<HistoryServo> Servos() const;
  // The entry with this Id, with its servo; nullopt when there is none.
  struct Found {
    HistoryServo Servo;  // its Entries holds the whole history of that servo
    HistoryEntry Entry;
  };
  std::optional<Found> Find(const std::string& id) const;

 private:
  void Report(const std::string& problem);

  std::filesystem::path root_;
  bool reported_ = false;
};

// The folder name of `servo` under the history's root, and back; nullopt for
// a name that is not one.
std::string HistoryFolderName(const ServoInfo& servo);
std::optional<ServoInfo> ParseHistoryFolderName(const std::string& name);

// "2026-12-12T20:25:16Z".
std::string HistoryTimeText(std::chrono::system_clock::time_point time);

}  // namespace servoprog
