/*
 * Keeps a per-servo history of parameter blocks on disk. Each servo gets a folder under a root,
 * named from its escaped kind, name and date. The folder holds numbered .svo block files, and each
 * number is claimed first by a .sum file holding a CRC-32 and the firmware text. Record adds an
 * entry only when the block or firmware differs from the newest one, then prunes beyond
 * HISTORY_LIMIT. List and Find read every folder back and check each block against its checksum.
 * Record, List and Find all first carry entries over from older-layout folders, whose name also
 * holds the firmware, into the current folder.
 */
#include "session/History.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "common/ExclusivePublish.h"
#include "common/SafeFile.h"
#include "common/Signals.h"
#include "common/Text.h"
#include "params/ParamDiff.h"
#include "params/ParamNames.h"

namespace servoprog {

namespace fs = std::filesystem;

namespace {

// The characters written as themselves in names. Everything else, including '_' and '.', is
// percent-escaped, so '_' can only ever separate the parts of a folder name.
bool Plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Each other byte becomes '%' and two uppercase hex digits, e.g. a space gives "%20" and "a_b"
// gives "a%5Fb".
std::string Escape(const std::string& text) {
  static const char* const HEX = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (Plain(c)) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

// The inverse of Escape. Any byte that is neither plain nor the start of a whole %XX triple makes
// the text invalid, so a stray '.' or a trailing "%4" gives nullopt.
std::optional<std::string> Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (Plain(c)) {
      out += text[i];
      continue;
    }
    // A '%' needs two more characters after it, e.g. "%4" at the end fails. On success, i then
    // skips those two characters.
    if (c != '%' || i + 2 >= text.size()) return std::nullopt;
    auto value = ParseHexDigits(std::string_view(text).substr(i + 1, 2), 2);
    if (!value) return std::nullopt;
    out += static_cast<char>(*value);
    i += 2;
  }
  return out;
}

// A short, stable tag for a folder: a 32-bit xor-then-multiply hash over the name's bytes, printed
// as 8 lowercase hex digits. It prefixes entry ids, so entry 7 of two different servos gets two
// different ids.
std::string TagOf(const std::string& folderName) {
  std::uint32_t hash = 2166136261u;
  for (char ch : folderName) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 16777619u;
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

// Padded with zeros to at least six digits, so names up to 999999 sort by number. Larger numbers
// simply grow longer.
std::string NumberText(std::uint64_t sequence) {
  char text[32];
  std::snprintf(text, sizeof text, "%06llu", static_cast<unsigned long long>(sequence));
  return text;
}

// "000007-20261212T202516Z.svo": the sequence number and the time.
std::string EntryName(std::uint64_t sequence, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // The time is split into its day and the seconds since that midnight. It is printed as a compact
  // stamp ending in 'Z', the same fields HistoryTimeText prints.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  char text[64];
  std::snprintf(text, sizeof text, "-%04d%02u%02uT%02d%02d%02dZ.svo", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return NumberText(sequence) + text;
}

// "000007.sum": the checksum and details of entry 7, and its claim on the number.
std::string SumName(std::uint64_t sequence) {
  return NumberText(sequence) + ".sum";
}

// Returns false when the range runs past the end, so callers need no separate length check.
bool Digits(const std::string& text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Only called on ranges Digits has already checked, so atoi sees nothing but digits.
int Number(const std::string& text, std::size_t from, std::size_t count) {
  return std::atoi(text.substr(from, count).c_str());
}

// A sequence number: decimal digits, as many as fit in 64 bits.
std::optional<std::uint64_t> ParseSequence(const std::string& text) {
  if (text.empty() || !Digits(text, 0, text.size())) return std::nullopt;
  std::uint64_t value = 0;
  for (char ch : text) {
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // Stops before value*10+digit would pass UINT64_MAX. So 18446744073709551615 parses, while
    // 18446744073709551616 fails at its last digit: 1844674407370955161 exceeds (UINT64_MAX-6)/10
    // = 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The sequence number and time of an entry's file name; nullopt for any other name.
std::optional<std::pair<std::uint64_t, std::chrono::system_clock::time_point>> ParseEntryName(
    const std::string& name) {
  using namespace std::chrono;
  // The sequence is everything before the first '-'. The time part after it must match the fixed
  // length and layout exactly, or the file is not an entry.
  const std::size_t dash = name.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto sequence = ParseSequence(name.substr(0, dash));
  if (!sequence) return std::nullopt;
  const std::size_t t = dash + 1;
  // YYYYMMDD T HHMMSS Z .svo
  if (name.size() != t + 8 + 1 + 6 + 1 + 4 || !Digits(name, t, 8) || name[t + 8] != 'T' ||
      !Digits(name, t + 9, 6) || name.compare(t + 15, 5, "Z.svo") != 0)
    return std::nullopt;
  // date.ok() rejects impossible days, such as the 31st of a 30-day month. Hours, minutes and
  // seconds are range-checked by hand, and second 60 is allowed.
  const year_month_day date{year{Number(name, t, 4)},
                            month{static_cast<unsigned>(Number(name, t + 4, 2))},
                            day{static_cast<unsigned>(Number(name, t + 6, 2))}};
  if (!date.ok()) return std::nullopt;
  const int h = Number(name, t + 9, 2), m = Number(name, t + 11, 2), s = Number(name, t + 13, 2);
  if (h > 23 || m > 59 || s > 60) return std::nullopt;
  const auto time = sys_days{date} + hours{h} + minutes{m} + seconds{s};
  return std::make_pair(*sequence, time_point_cast<system_clock::duration>(time));
}

std::optional<std::uint64_t> ParseSumName(const std::string& name) {
  // At least one character must come before ".sum", and the stem must be a whole ParseSequence
  // number, so "7.sum" and "000007.sum" both give 7.
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".sum") != 0) return std::nullopt;
  return ParseSequence(name.substr(0, name.size() - 4));
}

// Reads a whole block; on failure says why.
bool ReadBlockFile(const fs::path& path, ParamBlock& block, std::string& why) {
  FileDescriptor file;
  std::uint64_t size = 0;
  if (FileResult opened = OpenRegularInput(path, file, size); !opened) {
    why = opened.error;
    return false;
  }
  // A file of any other size is refused before reading, so a truncated or padded file is never
  // taken as a block.
  if (size != PARAM_BLOCK_SIZE) {
    why = "it holds " + std::to_string(size) + " bytes, not " + std::to_string(PARAM_BLOCK_SIZE);
    return false;
  }
  if (ReadFull(file.Get(), block.data(), block.size()) != static_cast<ssize_t>(PARAM_BLOCK_SIZE)) {
    why = "it could not be read whole";
    return false;
  }
  return true;
}

// The largest .sum file read into memory. Anything longer is reported as not a checksum file.
constexpr std::uint64_t SUM_FILE_LIMIT = 4096;

// Up to three lines: the checksum as 8 hex digits, the escaped firmware, and, only for
// carried-over entries, the escaped old id under "was". ReadSum reads the same keys back.
std::string SumText(const ParamBlock& block, const std::string& firmware, const std::string& was) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", HistoryChecksum(block));
  std::string text = std::string("crc32 ") + crc + "\n";
  text += "firmware " + Escape(firmware) + "\n";
  if (!was.empty()) text += "was " + Escape(was) + "\n";
  return text;
}

// Fills the entry's firmware and old id from its .sum file and checks its
// block against the checksum there; a problem goes into entry.Problem.
void ReadSum(const fs::path& path, HistoryEntry& entry) {
  FileDescriptor file;
  std::uint64_t size = 0;
  if (FileResult opened = OpenRegularInput(path, file, size); !opened) {
    // A missing .sum gets its own wording. Any other open failure keeps the opener's message.
    entry.Problem = opened.code == ENOENT ? "its checksum file " + path.filename().string() +
                                                " is missing"
                                          : opened.error;
    return;
  }
  if (size > SUM_FILE_LIMIT) {
    entry.Problem = "its checksum file " + path.string() + " is not one (too long)";
    return;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  if (ReadFull(file.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    entry.Problem = "its checksum file " + path.string() + " could not be read whole";
    return;
  }
  std::optional<std::uint32_t> crc;
  std::size_t start = 0;
  // A line-by-line "key value" parse. Lines without a blank and unknown keys are skipped, and a
  // later line overrides an earlier one with the same key. A value that fails to unescape leaves
  // an empty firmware or old id.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
    // The checksum only counts when its value is exactly eight characters and parses as hex.
    if (key == "crc32" && value.size() == 8) {
      crc = ParseHexDigits(value, 8);
    } else if (key == "firmware") {
      entry.Firmware = Unescape(value).value_or(std::string());
    } else if (key == "was") {
      entry.Was = Unescape(value).value_or(std::string());
    }
  }
  if (!crc) {
    entry.Problem = "its checksum file " + path.filename().string() + " holds no checksum";
  } else if (*crc != HistoryChecksum(entry.Block)) {
    entry.Problem = "its checksum does not match: the file was changed or damaged";
  }
}

// What a folder's names say, without reading the files: the entries (not
// yet read) and the numbers claimed by .sum files.
struct FolderNames {
  std::vector<HistoryEntry> Entries;  // ordered by number
  std::set<std::uint64_t> Sums;
  std::string Problem;  // the folder could not be read
  // The largest number taken by an entry or by a .sum, so a .sum whose .svo is not there yet still
  // reserves its number. Returns 0 when both sets are empty.
  std::uint64_t Highest() const {
    std::uint64_t highest = Sums.empty() ? 0 : *Sums.rbegin();
    if (!Entries.empty()) highest = std::max(highest, Entries.back().Sequence);
    return highest;
  }
  // AddEntry tests this rather than Highest()==0 because an entry numbered 0 is accepted by
  // ParseSequence.
  bool Empty() const { return Entries.empty() && Sums.empty(); }
};

// Ids are the tag, a '-' and the number. Files matching neither name pattern are ignored. An
// iteration error stops the walk but keeps the names seen so far beside the Problem.
FolderNames ReadNames(const fs::path& folder, const std::string& tag) {
  FolderNames names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (const auto parsed = ParseEntryName(name)) {
      HistoryEntry entry;
      entry.Sequence = parsed->first;
      entry.Time = parsed->second;
      entry.File = it->path();
      entry.Id = tag + "-" + std::to_string(entry.Sequence);
      names.Entries.push_back(std::move(entry));
    } else if (const auto sum = ParseSumName(name)) {
      names.Sums.insert(*sum);
    }
  }
  if (ec) names.Problem = "cannot read " + folder.string() + ": " + ec.message();
  // Sorted by number, then by path, so two entries sharing a number keep a fixed order and back()
  // has the highest number.
  std::sort(names.Entries.begin(), names.Entries.end(),
            [](const HistoryEntry& a, const HistoryEntry& b) {
              return std::tie(a.Sequence, a.File) < std::tie(b.Sequence, b.File);
            });
  return names;
}

// Reads the entry's block and checks it against its checksum.
void LoadEntry(const fs::path& folder, HistoryEntry& entry,
               const std::optional<std::string>& legacyFirmware) {
  // A block that cannot be read leaves a zeroed block and a Problem, and the .sum is then not
  // consulted. An older-layout folder has no .sum, so the firmware comes from the folder name and
  // the block goes unchecked.
  std::string why;
  if (!ReadBlockFile(entry.File, entry.Block, why)) {
    entry.Problem = why;
    entry.Block = ParamBlock{};
  } else if (legacyFirmware) {
    entry.Firmware = *legacyFirmware;
  } else {
    ReadSum(folder / SumName(entry.Sequence), entry);
  }
}

// The entries of `folder`, oldest first, each read and checked. A folder of
// the older layout (`legacyFirmware` set) has no checksums; its firmware is
// the folder's.
FolderNames LoadEntries(const fs::path& folder, const std::string& tag,
                        const std::optional<std::string>& legacyFirmware = std::nullopt) {
  FolderNames names = ReadNames(folder, tag);
  for (HistoryEntry& entry : names.Entries) LoadEntry(folder, entry, legacyFirmware);
  return names;
}

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Writes `size` bytes at `data` to a new file of its own in `folder` and
// publishes it under `name(sequence)`; when `tryNext`, a number another
// program took meanwhile is passed over and `sequence` ends at the one
// taken. Returns the problem, or an empty text.
std::string PublishNew(const fs::path& folder, const void* data, std::size_t size,
                       const std::function<std::string(std::uint64_t)>& name,
                       std::uint64_t& sequence, bool tryNext) {
  // The data is written once to a staged file, and only its name is retried. Up to 1000 numbers
  // are tried, e.g. with 8 and 9 taken, publishing starts at 8 and sequence ends at 10. Without
  // tryNext, or at UINT64_MAX, the first failure is final.
  StagedFile staged;
  if (int error = staged.Create(folder, data, size))
    return "cannot create a file in " + folder.string() + ": " + ErrorText(error);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int error = staged.Publish(name(sequence));
    if (error == 0) return {};
    if (error != EEXIST || !tryNext || sequence == UINT64_MAX)
      return "cannot create " + (folder / name(sequence)).string() + ": " + ErrorText(error);
    ++sequence;
  }
  return "cannot find a free number for a new entry in " + folder.string();
}

// Gives the entries of `folder` the numbers 1, 2, ... in their order, when
// the highest number can grow no more. Returns the problem, or an empty text.
std::string Renumber(const fs::path& folder) {
  // Entries keep their order and times; each one not already at its target number is moved, its
  // .sum before its .svo. Example: entries 5, 9 and 12 become 1, 2 and 3.
  FolderNames names = ReadNames(folder, "");
  if (!names.Problem.empty()) return names.Problem;
  std::error_code ec;
  // Checksum files without an entry would stand in the way.
  std::set<std::uint64_t> used;
  for (const auto& entry : names.Entries) used.insert(entry.Sequence);
  // A .sum whose number no entry has is removed, and any error in removing it is ignored.
  for (std::uint64_t sum : names.Sums)
    if (!used.count(sum)) fs::remove(folder / SumName(sum), ec);
  std::uint64_t target = 1;
  for (const auto& entry : names.Entries) {
    if (entry.Sequence != target) {
      if (names.Sums.count(entry.Sequence)) {
        if (int error = PublishExclusive(folder / SumName(entry.Sequence), folder / SumName(target)))
          return "cannot renumber " + folder.string() + ": " + ErrorText(error);
      }
      if (int error = PublishExclusive(entry.File, folder / EntryName(target, entry.Time)))
        return "cannot renumber " + folder.string() + ": " + ErrorText(error);
    }
    ++target;
  }
  FlushFolder(folder);
  return {};
}

// Adds an entry to `folder`: the .sum claims the next free number, then the
// .svo follows. Returns the problem, or an empty text.
std::string AddEntry(const fs::path& folder, const ParamBlock& block,
                     std::chrono::system_clock::time_point time, const std::string& firmware,
                     const std::string& was) {
  // No interrupt between the files: an entry is either whole or absent, and
  // an interrupt held off meanwhile is taken as soon as it is.
  InterruptsHeld held;
  FolderNames names = ReadNames(folder, "");
  if (!names.Problem.empty()) return names.Problem;
  // A folder whose highest number is UINT64_MAX has no Highest()+1, so it is renumbered from 1 and
  // read again. Adding fails only if the numbers are still used up after that.
  if (!names.Empty() && names.Highest() == UINT64_MAX) {
    if (std::string problem = Renumber(folder); !problem.empty()) return problem;
    names = ReadNames(folder, "");
    if (!names.Problem.empty()) return names.Problem;
    if (names.Highest() == UINT64_MAX)
      return "cannot number a new entry in " + folder.string() + ": the numbers are used up";
  }
  // An empty folder starts at 1. A folder whose highest .svo is 7 and highest .sum is 8 gets 9.
  std::uint64_t sequence = names.Empty() ? 1 : names.Highest() + 1;
  const std::string sum = SumText(block, firmware, was);
  // The .sum goes first with tryNext, so a number another program claimed meanwhile is passed
  // over, and sequence ends at the number this call holds.
  if (std::string problem = PublishNew(folder, sum.data(), sum.size(), SumName, sequence, true);
      !problem.empty())
    return problem;
  const auto entryName = [time](std::uint64_t number) { return EntryName(number, time); };
  // The .svo must take exactly that number, so there is no retry. On failure the claiming .sum is
  // removed, so no half entry stays behind.
  if (std::string problem =
          PublishNew(folder, block.data(), block.size(), entryName, sequence, false);
      !problem.empty()) {
    std::error_code ignored;
    fs::remove(folder / SumName(sequence), ignored);
    return problem;
  }
  FlushFolder(folder);
  return {};
}

// Drops the oldest entries beyond HISTORY_LIMIT with their checksum files,
// and checksum files left without their entry among them. Returns the problem, or an
// empty text.
std::string Prune(const fs::path& folder) {
  const FolderNames names = ReadNames(folder, "");
  if (!names.Problem.empty()) return names.Problem;
  std::error_code ec;
  // E.g. with HISTORY_LIMIT + 2 entries, the two with the lowest numbers are removed.
  const std::size_t drop =
      names.Entries.size() > HISTORY_LIMIT ? names.Entries.size() - HISTORY_LIMIT : 0;
  for (std::size_t i = 0; i < drop; ++i) {
    const HistoryEntry& old = names.Entries[i];
    // fs::remove returns false without an error for a file already gone, and that case is not
    // treated as a problem.
    if (!fs::remove(old.File, ec) && ec) return "cannot remove " + old.File.string() + ": " + ec.message();
  }
  // When nothing is dropped, no .sum file is touched here.
  if (drop == 0) return {};
  // A checksum file below an entry old enough to go was left by a program
  // that ended between its two files; a newer one may be a program still
  // writing its entry.
  const std::uint64_t newestDropped = names.Entries[drop - 1].Sequence;
  std::set<std::uint64_t> kept;
  for (std::size_t i = drop; i < names.Entries.size(); ++i) kept.insert(names.Entries[i].Sequence);
  for (std::uint64_t sum : names.Sums)
    if (sum <= newestDropped && !kept.count(sum) && !fs::remove(folder / SumName(sum), ec) && ec)
      return "cannot remove " + (folder / SumName(sum)).string() + ": " + ec.message();
  return {};
}

// A folder name split: the servo, and whether it is of the older layout
// (with the firmware as a fourth part).
std::optional<std::pair<ServoInfo, bool>> ParseFolder(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    // Splits on every '_'. Escape never leaves a '_', so three parts are the current layout and
    // four the older one with firmware.
    const std::size_t cut = name.find('_', start);
    parts.push_back(name.substr(start, cut == std::string::npos ? cut : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  ServoInfo servo;
  // The kind is always plain text: no escape to undo.
  const TServoKind kind = ParseKindName(parts[0]).value_or(skNone);
  const auto servoName = Unescape(parts[1]), date = Unescape(parts[2]);
  // An unknown kind, or a name or date that does not unescape, makes the whole folder name
  // foreign.
  if (kind == skNone || !servoName || !date) return std::nullopt;
  servo.Kind = kind;
  servo.Name = *servoName;
  servo.Date = *date;
  if (parts.size() == 4) {
    const auto firmware = Unescape(parts[3]);
    if (!firmware) return std::nullopt;
    servo.Firmware = *firmware;
  }
  return std::make_pair(servo, parts.size() == 4);
}

}  // namespace

// A per-platform data folder. It is an empty path when the needed variable is unset or empty,
// which Record and List report as having no data folder. Elsewhere XDG_DATA_HOME counts only when
// absolute; otherwise HOME's .local/share is used.
fs::path DefaultHistoryFolder() {
#if defined(_WIN32)
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || *local == '\0') return {};
  return fs::path(local) / "servoprog" / "history";
#elif defined(__APPLE__)
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return fs::path(home) / "Library" / "Application Support" / "servoprog" / "history";
#else
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && fs::path(data).is_absolute())
    return fs::path(data) / "servoprog" / "history";
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return fs::path(home) / ".local" / "share" / "servoprog" / "history";
#endif
}

// Firmware is not part of the name, so a firmware change keeps the servo's folder. Each part is
// escaped, so the name parses back with ParseHistoryFolderName.
std::string HistoryFolderName(const ServoInfo& servo) {
  return Escape(KindName(servo.Kind)) + "_" + Escape(servo.Name) + "_" + Escape(servo.Date);
}

// Accepts both layouts, but returns only the servo, not which layout the name had.
std::optional<ServoInfo> ParseHistoryFolderName(const std::string& name) {
  const auto parsed = ParseFolder(name);
  if (!parsed) return std::nullopt;
  return parsed->first;
}

// A bitwise CRC-32 (reflected, start all ones, final inversion) over the block's bytes. The mask
// 0u - (crc & 1u) is all ones when the low bit is set, so the polynomial is xored in only then.
std::uint32_t HistoryChecksum(const ParamBlock& block) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : block) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The same fields as an entry name, in readable form with dashes and colons.
std::string HistoryTimeText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

History::History(fs::path root) : root_(std::move(root)) {}

// Only the first problem of this History reaches OnProblem, and only when OnProblem is set. Later
// problems are dropped, so a repeating failure is told once.
void History::Report(const std::string& problem) {
  if (reported_) return;
  reported_ = true;
  if (OnProblem) OnProblem(problem);
}

bool History::Record(const ServoInfo& servo, const ParamBlock& block) {
  // Now, when set, takes the place of the system clock for the entry's time.
  return Record(servo, block, Now ? Now() : std::chrono::system_clock::now());
}

bool History::Record(const ServoInfo& servo, const ParamBlock& block,
                     std::chrono::system_clock::time_point now) {
  // A servo of no known kind is never recorded.
  if (servo.Kind == skNone) return false;
  if (root_.empty()) {
    Report("there is no data folder to keep it in (HOME is not set)");
    return false;
  }
  // Older-layout entries are carried over before the new entry is added, so they get lower
  // numbers. Only the first carry-over problem is reported, and recording goes on.
  if (const auto problems = CarryOver(); !problems.empty()) Report(problems.front());
  const std::string folderName = HistoryFolderName(servo);
  const fs::path folder = root_ / folderName;
  std::error_code ec;
  // create_directories also succeeds on a folder that already exists. is_directory then rejects a
  // plain file of that name.
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    Report("cannot create " + folder.string() + ": " +
           (ec ? ec.message() : std::string("it exists and is not a folder")));
    return false;
  }
  FolderNames names = ReadNames(folder, TagOf(folderName));
  if (!names.Problem.empty()) {
    Report(names.Problem);
    return false;
  }
  // Only the newest entry is read. If it is readable and holds the same block and firmware,
  // nothing is added and false is returned, so repeated reads of an unchanged servo add no
  // entries.
  if (!names.Entries.empty()) {
    HistoryEntry& newest = names.Entries.back();
    LoadEntry(folder, newest, std::nullopt);
    if (newest.Problem.empty() && newest.Block == block && newest.Firmware == servo.Firmware)
      return false;
  }
  if (std::string problem = AddEntry(folder, block, now, servo.Firmware, ""); !problem.empty()) {
    Report(problem);
    return false;
  }
  // A failed prune is reported, but the entry was added, so true is still returned.
  if (std::string problem = Prune(folder); !problem.empty()) Report(problem);
  return true;
}

std::vector<std::string> History::CarryOver() const {
  std::vector<std::string> problems;
  if (root_.empty()) return problems;
  // The older folders of each servo, by the name of its folder now.
  std::map<std::string, std::vector<std::pair<fs::path, ServoInfo>>> groups;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto parsed = ParseFolder(it->path().filename().string());
    std::error_code typeError;
    // Only older-layout folders that are directories are gathered. Their key is the current-layout
    // name, so folders of one servo under several firmwares merge into one.
    if (!parsed || !parsed->second || !it->is_directory(typeError)) continue;
    groups[HistoryFolderName(parsed->first)].emplace_back(it->path(), parsed->first);
  }
  for (auto& [name, olds] : groups) {
    const fs::path folder = root_ / name;
    // create_directory also succeeds when the folder already exists. ec is set only on a real
    // failure, and that servo's group is then skipped.
    fs::create_directory(folder, ec);
    if (ec) {
      problems.push_back("cannot carry the older entries over into " + folder.string() + ": " +
                         ec.message());
      continue;
    }
    const FolderNames now = LoadEntries(folder, TagOf(name));
    if (!now.Problem.empty()) {
      problems.push_back(now.Problem);
      continue;
    }
    // Old ids already recorded under "was" in the target folder mark entries carried in by an
    // earlier call.
    std::set<std::string> carried;
    for (const auto& entry : now.Entries)
      if (!entry.Was.empty()) carried.insert(entry.Was);
    struct Old {
      std::size_t From;
      HistoryEntry Entry;
    };
    std::vector<Old> entries;
    for (std::size_t i = 0; i < olds.size(); ++i) {
      FolderNames old = LoadEntries(olds[i].first, TagOf(olds[i].first.filename().string()),
                                    olds[i].second.Firmware);
      if (!old.Problem.empty()) problems.push_back(old.Problem);
      // An entry that cannot be read stays where it is, and so does its folder.
      for (auto& entry : old.Entries)
        if (entry.Problem.empty()) entries.push_back(Old{i, std::move(entry)});
    }
    // Merged oldest first by time, with ties broken by source folder and then by number, so the
    // carried entries are numbered in time order.
    std::stable_sort(entries.begin(), entries.end(), [](const Old& a, const Old& b) {
      return std::tie(a.Entry.Time, a.From, a.Entry.Sequence) <
             std::tie(b.Entry.Time, b.From, b.Entry.Sequence);
    });
    for (const Old& old : entries) {
      // Carried before, and its old file left behind by an interruption.
      if (!carried.count(old.Entry.Id)) {
        if (std::string problem =
                AddEntry(folder, old.Entry.Block, old.Entry.Time, old.Entry.Firmware, old.Entry.Id);
            !problem.empty()) {
          problems.push_back("cannot carry " + old.Entry.File.string() + " over: " + problem);
          // After a failed add, this entry's old file stays, and so do all later ones of this
          // servo, for a later call to carry.
          break;
        }
      }
      std::error_code removeError;
      if (!fs::remove(old.Entry.File, removeError) && removeError)
        problems.push_back("cannot remove " + old.Entry.File.string() + " once carried over: " +
                           removeError.message());
    }
    // Pruning after the merge keeps the folder within HISTORY_LIMIT, however many entries came
    // over.
    if (std::string problem = Prune(folder); !problem.empty()) problems.push_back(problem);
    // Gone when empty; a folder with files of someone else's stays.
    for (const auto& each : olds) {
      std::error_code ignored;
      fs::remove(each.first, ignored);
    }
  }
  return problems;
}

HistoryListing History::List() const {
  HistoryListing listing;
  if (root_.empty()) {
    listing.Problem = "there is no data folder to keep it in (HOME is not set)";
    return listing;
  }
  // Carry-over runs first, so older-layout entries appear under their current folders. Its
  // problems become warnings, not the listing's Problem.
  listing.Warnings = CarryOver();
  std::error_code ec;
  fs::directory_iterator it(root_, ec), end;
  // A root that does not exist yet gives an empty listing with no problem.
  if (ec == std::errc::no_such_file_or_directory) return listing;  // nothing kept yet
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto parsed = ParseFolder(name);
    std::error_code typeError;
    // Folders of both layouts are listed, so an older-layout folder whose carry-over failed still
    // shows, with its folder's firmware.
    if (!parsed || !it->is_directory(typeError)) continue;
    HistoryServo each;
    each.Servo = parsed->first;
    each.Tag = TagOf(name);
    each.Folder = it->path();
    FolderNames names =
        LoadEntries(each.Folder, each.Tag,
                    parsed->second ? std::optional<std::string>(each.Servo.Firmware) : std::nullopt);
    // Only the first folder problem is kept, and the listing goes on with the other folders.
    if (!names.Problem.empty() && listing.Problem.empty()) listing.Problem = names.Problem;
    each.Entries = std::move(names.Entries);
    // Folders with no entries, e.g. ones holding only .sum files, are left out.
    if (each.Entries.empty()) continue;
    // For the current layout, the firmware shown for the servo is its newest entry's.
    if (!parsed->second) each.Servo.Firmware = each.Entries.back().Firmware;
    listing.Servos.push_back(std::move(each));
  }
  if (ec && listing.Problem.empty())
    listing.Problem = "cannot read " + root_.string() + ": " + ec.message();
  // Sorted by kind, name, date and then folder path, so the two layouts of one servo sit side by
  // side.
  auto key = [](const HistoryServo& s) {
    return std::tie(s.Servo.Kind, s.Servo.Name, s.Servo.Date, s.Folder);
  };
  std::sort(listing.Servos.begin(), listing.Servos.end(),
            [&key](const HistoryServo& a, const HistoryServo& b) { return key(a) < key(b); });
  return listing;
}

std::vector<HistoryServo> History::Servos() const {
  // Runs the full List, carry-over included, each time it is called.
  return List().Servos;
}

History::Lookup History::Find(const std::string& id) const {
  Lookup lookup;
  HistoryListing listing = List();
  // Any listing problem makes the whole lookup unreadable, even when the id could be found in a
  // readable folder.
  if (!listing.Problem.empty()) {
    lookup.Problem = listing.Problem;
    lookup.Unreadable = true;
    return lookup;
  }
  std::vector<std::pair<const HistoryServo*, const HistoryEntry*>> matches;
  for (const HistoryServo& servo : listing.Servos)
    for (const HistoryEntry& entry : servo.Entries)
      if (entry.Id == id || entry.Was == id) matches.emplace_back(&servo, &entry);
  // No match leaves both Match and Problem empty, which tells "not found" apart from an error.
  if (matches.empty()) return lookup;
  // More than one match is an error that lists every candidate's id and file.
  if (matches.size() > 1) {
    lookup.Problem = "the id " + id + " names more than one entry:";
    for (const auto& [servo, entry] : matches)
      lookup.Problem += " " + entry->Id + " (" + entry->File.string() + ")";
    return lookup;
  }
  const auto& [servo, entry] = matches.front();
  // A single match that failed its read or its checksum is refused, with its reason.
  if (!entry->Problem.empty()) {
    lookup.Problem = "entry " + entry->Id + " (" + entry->File.string() +
                     ") cannot be used: " + entry->Problem;
    return lookup;
  }
  lookup.Match = Found{*servo, *entry};
  return lookup;
}

std::optional<std::vector<std::string>> HistoryChangedNames(const HistoryServo& servo,
                                                            std::size_t index) {
  const HistoryEntry* before = nullptr;
  // Walks back from index to the nearest earlier entry without a Problem, skipping broken ones.
  // The result is nullopt when there is none, e.g. for index 0.
  for (std::size_t i = index; i > 0 && before == nullptr;)
    if (servo.Entries[--i].Problem.empty()) before = &servo.Entries[i];
  if (before == nullptr) return std::nullopt;
  std::vector<std::string> names;
  // The names of the parameters that differ, as DiffBlocks reports them for the servo's kind.
  for (const auto& change : DiffBlocks(before->Block, servo.Entries[index].Block, servo.Servo.Kind))
    names.push_back(change.Name);
  return names;
}

}  // namespace servoprog
