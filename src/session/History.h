// The history of servo blocks: every parameter block read from a servo is
// kept, when it differs from the newest one kept for that servo, as a plain
// parameter file in a folder of that servo under the user's data folder. It
// is the copy a user goes back to after a wrong click, a factory default or a
// failed firmware update.
//
// Layout, one folder per servo, two files per entry:
//   ROOT/type3_AB%20CD_2021%2F9%2F3/000007-20261212T202516Z.svo
//   ROOT/type3_AB%20CD_2021%2F9%2F3/000007.sum
// The folder name is the servo's kind, name and production date, each
// percent-escaped (every byte but letters, digits and '-'), so no byte of a
// servo's name ever reaches a path as it is. The firmware is not part of it:
// a firmware update keeps the servo's history. The block holds no serial
// number, so servos of one kind with the same name and date share a folder.
//
// The .svo file is the block, 95 bytes, as Save writes it. Its name is a
// sequence number, which orders the entries, and the time the block was read
// (UTC). The .sum file beside it, named by the number alone, holds lines of
// "KEY VALUE": "crc32 HHHHHHHH" (CRC-32 of the .svo's bytes, as `crc32`
// prints it), "firmware TEXT" (the servo's firmware when it was read) and,
// for an entry carried over from an older layout, "was ID" (its old id);
// values percent-escaped as folder names are.
//
// An entry is published exclusively: the .sum first, under a name that only
// one program can create (another that picked the same number takes the
// next), then the .svo. Folders of the older layout, which held the firmware
// as a fourth part of the name, are carried over into the servo's folder
// whenever the history is used; their entries keep their old ids beside the
// new ones. Any other name in the folders is ignored.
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
  // The servo's firmware text when the block was read; empty when unknown.
  std::string Firmware;
  // The id the entry had before it was carried over from a folder of one
  // firmware; empty for others. It still finds the entry.
  std::string Was;
  // Why the entry cannot be used (cut short, checksum missing or wrong);
  // empty for a sound one. Such an entry is listed, never used.
  std::string Problem;
};

struct HistoryServo {
  // Kind, name and date; Firmware is that of the newest entry.
  ServoInfo Servo;
  // Eight hexadecimal digits derived from the folder name; the first part of
  // every entry's Id.
  std::string Tag;
  std::filesystem::path Folder;
  // Oldest first, the damaged ones included.
  std::vector<HistoryEntry> Entries;
};

// Every servo with at least one entry, and what got in the way.
struct HistoryListing {
  std::vector<HistoryServo> Servos;
  // A folder of the history that could not be read, named with the reason:
  // the listing is not complete. Empty when everything was read (a history
  // not yet created is simply empty).
  std::string Problem;
  // Folders of the older layout that could not be carried over (they are
  // listed as they are).
  std::vector<std::string> Warnings;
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
  // one kept (block and firmware), then drops the oldest beyond
  // HISTORY_LIMIT. Returns true when an entry was added. A servo of no known
  // kind is not recorded.
  bool Record(const ServoInfo& servo, const ParamBlock& block);
  // The same, stamped with `time` (when the block was read) instead of Now.
  bool Record(const ServoInfo& servo, const ParamBlock& block,
              std::chrono::system_clock::time_point time);

  // Every servo with at least one entry, ordered by kind, name and date.
  HistoryListing List() const;
  // List().Servos.
  std::vector<HistoryServo> Servos() const;

  struct Found {
    HistoryServo Servo;  // its Entries holds the whole history of that servo
    HistoryEntry Entry;
  };
  struct Lookup {
    std::optional<Found> Match;
    // Why there is no match although the id may exist: the history could not
    // be read (Unreadable), the id names more than one entry (each named), or
    // the entry is damaged (named, with its problem). Empty when the id
    // names no entry at all.
    std::string Problem;
    bool Unreadable = false;
  };
  // The sound entry with this Id (or this old id), with its servo.
  Lookup Find(const std::string& id) const;

 private:
  void Report(const std::string& problem);
  // Carries every folder of the older layout into its servo's folder;
  // returns what could not be carried.
  std::vector<std::string> CarryOver() const;

  std::filesystem::path root_;
  bool reported_ = false;
};

// The folder name of `servo` under the history's root (its firmware is not
// part of it), and back; nullopt for a name that is not one. A folder name of
// the older layout gives the firmware too.
std::string HistoryFolderName(const ServoInfo& servo);
std::optional<ServoInfo> ParseHistoryFolderName(const std::string& name);

// "2026-12-12T20:25:16Z".
std::string HistoryTimeText(std::chrono::system_clock::time_point time);

// What changed in entry `index` of `servo` since the nearest sound entry
// before it (damaged ones are passed over), by parameter name ("byte N" for
// a byte outside them); nullopt when no sound entry comes before it.
std::optional<std::vector<std::string>> HistoryChangedNames(const HistoryServo& servo,
                                                            std::size_t index);

// The checksum kept beside each entry: CRC-32 (the one of zip and `crc32`).
std::uint32_t HistoryChecksum(const ParamBlock& block);

}  // namespace servoprog
