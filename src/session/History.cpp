#include "session/History.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <tuple>

#include "common/SafeFile.h"
#include "common/Text.h"
#include "params/ParamNames.h"

namespace servoprog {

namespace fs = std::filesystem;

namespace {

bool Plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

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

std::optional<std::string> Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (Plain(c)) {
      out += text[i];
      continue;
    }
    if (c != '%' || i + 2 >= text.size()) return std::nullopt;
    auto value = ParseHexDigits(std::string_view(text).substr(i + 1, 2), 2);
    if (!value) return std::nullopt;
    out += static_cast<char>(*value);
    i += 2;
  }
  return out;
}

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

// "000007-20261212T202516Z.svo": the sequence number and the time.
std::string EntryName(std::uint64_t sequence, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  char text[64];
  std::snprintf(text, sizeof text, "%06llu-%04d%02u%02uT%02d%02d%02dZ.svo",
                static_cast<unsigned long long>(sequence), static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

bool Digits(const std::string& text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

int Number(const std::string& text, std::size_t from, std::size_t count) {
  return std::atoi(text.substr(from, count).c_str());
}

// The sequence number and time of an entry's file name; nullopt for any other name.
std::optional<std::pair<std::uint64_t, std::chrono::system_clock::time_point>> ParseEntryName(
    const std::string& name) {
  using namespace std::chrono;
  const std::size_t dash = name.find('-');
  if (dash == std::string::npos || dash == 0 || dash > 18 || !Digits(name, 0, dash))
    return std::nullopt;
  const std::size_t t = dash + 1;
  // YYYYMMDD T HHMMSS Z .svo
  if (name.size() != t + 8 + 1 + 6 + 1 + 4 || !Digits(name, t, 8) || name[t + 8] != 'T' ||
      !Digits(name, t + 9, 6) || name.compare(t + 15, 5, "Z.svo") != 0)
    return std::nullopt;
  const year_month_day date{year{Number(name, t, 4)},
                            month{static_cast<unsigned>(Number(name, t + 4, 2))},
                            day{static_cast<unsigned>(Number(name, t + 6, 2))}};
  if (!date.ok()) return std::nullopt;
  const int h = Number(name, t + 9, 2), m = Number(name, t + 11, 2), s = Number(name, t + 13, 2);
  if (h > 23 || m > 59 || s > 60) return std::nullopt;
  const auto time = sys_days{date} + hours{h} + minutes{m} + seconds{s};
  return std::make_pair(std::strtoull(name.substr(0, dash).c_str(), nullptr, 10),
                        time_point_cast<system_clock::duration>(time));
}

bool ReadBlockFile(const fs::path& path, ParamBlock& block) {
  FileDescriptor file;
  std::uint64_t size = 0;
  if (!OpenRegularInput(path, file, size) || size != PARAM_BLOCK_SIZE) return false;
  return ReadFull(file.Get(), block.data(), block.size()) == static_cast<ssize_t>(PARAM_BLOCK_SIZE);
}

// The entries in `folder`, oldest first; unreadable files are left out
// unless `withUnreadable` (pruning must see them too).
std::vector<HistoryEntry> LoadEntries(const fs::path& folder, const std::string& tag,
                                      bool withUnreadable = false) {
  std::vector<HistoryEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto parsed = ParseEntryName(it->path().filename().string());
    if (!parsed) continue;
    HistoryEntry entry;
    entry.Sequence = parsed->first;
    entry.Time = parsed->second;
    entry.File = it->path();
    entry.Id = tag + "-" + std::to_string(entry.Sequence);
    if (!ReadBlockFile(entry.File, entry.Block) && !withUnreadable) continue;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const HistoryEntry& a, const HistoryEntry& b) { return a.Sequence < b.Sequence; });
  return entries;
}

}  // namespace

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

std::string HistoryFolderName(const ServoInfo& servo) {
  return Escape(KindName(servo.Kind)) + "_" + Escape(servo.Name) + "_" + Escape(servo.Date) + "_" +
         Escape(servo.Firmware);
}

std::optional<ServoInfo> ParseHistoryFolderName(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = name.find('_', start);
    parts.push_back(name.substr(start, cut == std::string::npos ? cut : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  ServoInfo servo;
  // The kind is always plain text: no escape to undo.
  const TServoKind kind = ParseKindName(parts[0]).value_or(skNone);
  const auto servoName = Unescape(parts[1]), date = Unescape(parts[2]),
             firmware = Unescape(parts[3]);
  if (kind == skNone || !servoName || !date || !firmware) return std::nullopt;
  servo.Kind = kind;
  servo.Name = *servoName;
  servo.Date = *date;
  servo.Firmware = *firmware;
  return servo;
}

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

void History::Report(const std::string& problem) {
  if (reported_) return;
  reported_ = true;
  if (OnProblem) OnProblem(problem);
}

bool History::Record(const ServoInfo& servo, const ParamBlock& block) {
  if (servo.Kind == skNone) return false;
  if (root_.empty()) {
    Report("there is no data folder to keep it in (HOME is not set)");
    return false;
  }
  const std::string folderName = HistoryFolderName(servo);
  const fs::path folder = root_ / folderName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    Report("cannot create " + folder.string() + ": " +
           (ec ? ec.message() : std::string("it exists and is not a folder")));
    return false;
  }
  std::vector<HistoryEntry> entries = LoadEntries(folder, TagOf(folderName), true);
  if (!entries.empty()) {
    ParamBlock newest{};
    if (ReadBlockFile(entries.back().File, newest) && newest == block) return false;
  }

  std::uint64_t sequence = entries.empty() ? 1 : entries.back().Sequence + 1;
  const auto now = Now ? Now() : std::chrono::system_clock::now();
  fs::path file;
  // Another program may have added an entry since the folder was read.
  for (;; ++sequence) {
    file = folder / EntryName(sequence, now);
    if (!fs::exists(file, ec)) break;
  }
  if (FileResult saved = ReplaceFileContents(file, block.data(), block.size()); !saved) {
    Report(saved.error);
    return false;
  }

  std::size_t count = entries.size() + 1;
  for (const HistoryEntry& old : entries) {
    if (count <= HISTORY_LIMIT) break;
    if (!fs::remove(old.File, ec) && ec) {
      Report("cannot remove " + old.File.string() + ": " + ec.message());
      break;
    }
    --count;
  }
  return true;
}

std::vector<HistoryServo> History::Servos() const {
  std::vector<HistoryServo> servos;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto servo = ParseHistoryFolderName(name);
    std::error_code typeError;
    if (!servo || !it->is_directory(typeError)) continue;
    HistoryServo each;
    each.Servo = *servo;
    each.Tag = TagOf(name);
    each.Folder = it->path();
    each.Entries = LoadEntries(each.Folder, each.Tag);
    if (!each.Entries.empty()) servos.push_back(std::move(each));
  }
  auto key = [](const HistoryServo& s) {
    return std::tie(s.Servo.Kind, s.Servo.Name, s.Servo.Date, s.Servo.Firmware);
  };
  std::sort(servos.begin(), servos.end(),
            [&key](const HistoryServo& a, const HistoryServo& b) { return key(a) < key(b); });
  return servos;
}

std::optional<History::Found> History::Find(const std::string& id) const {
  for (HistoryServo& servo : Servos()) {
    if (id.rfind(servo.Tag + "-", 0) != 0) continue;
    for (const HistoryEntry& entry : servo.Entries)
      if (entry.Id == id) {
        HistoryEntry copy = entry;
        return Found{std::move(servo), std::move(copy)};
      }
  }
  return std::nullopt;
}

}  // namespace servoprog
