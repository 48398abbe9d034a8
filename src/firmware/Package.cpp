/*
 * Turns decrypted package text into the erase and data-record lines an update sends, with the
 * first fault and grouped warnings, and builds the XOR-scrambled boot-loader payloads for those
 * lines. ParsePackage walks the text twice through ForEachLine: once to count lines and reserve
 * the entry lists, once to classify and check each line with PairAt and ReadRecord. Lines that
 * pass are appended to Erases and Records in ascending line order, which FirmwarePackage::Line
 * relies on for its binary search. CheckPackageFile chains DecryptPackageFile, ParsePackage and
 * Fault into one refusal string.
 */
#include "firmware/Package.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include "common/SafeFile.h"
#include "common/Text.h"

namespace servoprog {
namespace {

// Highest Intel HEX record type (05: start linear address).
constexpr std::uint8_t LAST_RECORD_TYPE = 0x05;
// Extended segment and extended linear address records: the update skips
// them, so the addresses they would move the data to are not written there.
constexpr std::uint8_t EXTENDED_SEGMENT_ADDRESS = 0x02;
constexpr std::uint8_t EXTENDED_LINEAR_ADDRESS = 0x04;
// The 16-bit load address space of a data record.
constexpr std::uint32_t ADDRESS_SPACE = 0x10000;

// Output longer than 159 characters is cut off by snprintf; arguments the format does not use are
// passed and ignored.
std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The pair at 0-based character `at`, or none when either digit is missing or
// not hexadecimal.
std::optional<std::uint8_t> PairAt(std::string_view line, std::size_t at) {
  // The second digit must exist: with a 5-character line, `at` 3 reads characters 3 and 4, while
  // `at` 4 gives none.
  if (at + 1 >= line.size()) return std::nullopt;
  const int high = HexDigitValue(line[at]);
  const int low = HexDigitValue(line[at + 1]);
  if (high < 0 || low < 0) return std::nullopt;
  // Example: digits '3' and 'A' give 0x3A.
  return static_cast<std::uint8_t>(high << 4 | low);
}

// The first character of `line` from `from` on (0-based, within pairs) that is
// not a hexadecimal digit, as a 1-based position; 0 when all are.
std::size_t FirstNonHex(std::string_view line, std::size_t from, std::size_t end) {
  // Returns i + 1 so that 0 can mean "all hexadecimal"; a bad digit at index 1, just after the
  // ':', is reported as character 2.
  for (std::size_t i = from; i < end; ++i)
    if (HexDigitValue(line[i]) < 0) return i + 1;
  return 0;
}

// Reads the pairs of a record line from character 2 on into `out`; the fault
// when the line is not one whole record. `strict`: the line begins with ":"
// and must be a well-formed record to its last character.
std::optional<std::string> ReadRecord(std::string_view line, bool strict, PackageLine& out) {
  // Pairs start at index 1, and a trailing lone digit belongs to no pair. Example: a 43-character
  // line holds (43 - 1) / 2 = 21 pairs; a line of 0 or 1 characters holds none.
  const std::size_t pairs = line.size() < 1 ? 0 : (line.size() - 1) / 2;
  const std::size_t end = 1 + 2 * pairs;
  // Only the characters inside whole pairs are checked here. Character 0 is never checked, so in
  // non-strict mode a write line may hold anything there.
  if (std::size_t bad = FirstNonHex(line, 1, end))
    return Format("character %u of the record is not a hexadecimal digit",
                  static_cast<unsigned>(bad));
  // Without `strict`, a trailing unpaired character is ignored rather than refused.
  if (strict && end != line.size())
    return "the record has an odd number of digits after \":\"";
  // Five pairs cover count, address high, address low, type and checksum for a record with no
  // data.
  if (pairs < 5)
    return Format("a record needs at least 5 hexadecimal pairs, the line has %u",
                  static_cast<unsigned>(pairs));
  // Dereferencing is sound here because every pair digit passed FirstNonHex and at least 5 pairs
  // exist.
  const std::uint8_t count = *PairAt(line, 1);
  // Example: a count of 0x10 (16) needs 16 + 5 = 21 pairs.
  if (pairs != count + 5u)
    return Format("a record of %u data bytes has %u hexadecimal pairs, the line has %u", count,
                  count + 5u, static_cast<unsigned>(pairs));
  unsigned sum = 0;
  // All pairs, the checksum included, must sum to 0 modulo 256.
  for (std::size_t m = 0; m < pairs; ++m) sum += *PairAt(line, 1 + 2 * m);
  if ((sum & 0xFF) != 0) {
    const unsigned given = *PairAt(line, 1 + 2 * (pairs - 1));
    // Example: pairs summing to 0x1F3 with a given checksum of 0x10 leave the other bytes at
    // 0x1E3, so the right checksum is (0x10 - 0x1F3) & 0xFF = 0x1D.
    const unsigned right = (given - sum) & 0xFF;
    return Format("the record's checksum is 0x%02X, its bytes need 0x%02X", given, right);
  }
  const std::uint8_t type = *PairAt(line, 7);
  // Non-strict lines are write lines, which already have "00" at characters 8-9, so only ':'-led
  // records need this check.
  if (strict && type > LAST_RECORD_TYPE)
    return Format("unknown record type 0x%02X", type);
  // Only write lines are capped; a record of another type may hold more data bytes, because it is
  // validated but never stored.
  if (out.Write && count > MAX_RECORD_DATA)
    return Format("a data record of %u bytes; at most %u fit in one request", count,
                  MAX_RECORD_DATA);
  if (out.Write) {
    // pairs is count + 5, at most 22 here, so the copy fits Record's MAX_RECORD_PAIRS bytes.
    out.RecordSize = static_cast<std::uint8_t>(pairs);
    for (std::size_t m = 0; m < pairs; ++m) out.Record[m] = *PairAt(line, 1 + 2 * m);
  }
  return std::nullopt;
}

// Calls `visit(index, line)` for each line: split at LF, one CR before it
// dropped; a final line end adds no empty line.
template <typename Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
  // Empty text calls `visit` not at all, and "\n" calls it once with an empty line.
  std::size_t start = 0, index = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::size_t stop = end;
    // A CR is dropped only before an LF; "a\r" at the very end of the text keeps its CR.
    if (end != text.size() && stop > start && text[stop - 1] == '\r') --stop;
    visit(index++, text.substr(start, stop - start));
    start = next;
  }
}

// A "$" anywhere in the line makes it an erase line.
bool IsEraseLine(std::string_view s) { return s.find('$') != std::string_view::npos; }

bool IsWriteLine(std::string_view s) {
  // The ':' may stand anywhere; the "00" must sit at indexes 7-8, which is where a ':'-led record
  // keeps its type.
  return s.find(':') != std::string_view::npos && s.size() >= 9 && s[7] == '0' && s[8] == '0';
}

// One warning of a kind: where it first occurs and how often.
struct WarningTally {
  std::size_t Line = 0;
  std::size_t Count = 0;
  std::string What;

  // Only the first occurrence's line and text are kept; later calls just raise Count.
  void Add(std::size_t line, const std::string& what) {
    if (Count++ == 0) {
      Line = line;
      What = what;
    }
  }
};

}  // namespace

std::string PackageFault::Text() const {
  if (Line == 0) return What;
  return "line " + std::to_string(Line) + ": " + What;
}

std::string PackageWarning::Text() const {
  std::string text = "line " + std::to_string(Line) + ": " + What;
  if (Count > 1) text += " (" + std::to_string(Count) + " lines in all)";
  return text;
}

std::optional<PackageFault> FirmwarePackage::Fault() const {
  if (HeaderFault) return HeaderFault;
  if (!HasHeader) return PackageFault{1, "the header line holds no \"@\""};
  return BodyFault;
}

PackageLine FirmwarePackage::Line(std::size_t j) const {
  PackageLine line;
  // A binary search, sound only while Erases stays sorted by line, as ParsePackage appends it. One
  // line may match both an erase and a record.
  const auto erase = std::lower_bound(
      Erases.begin(), Erases.end(), j,
      [](const EraseEntry& e, std::size_t at) { return e.Line < at; });
  if (erase != Erases.end() && erase->Line == j) {
    line.Erase = true;
    line.EraseBytes = erase->Bytes;
  }
  const auto record = std::lower_bound(
      Records.begin(), Records.end(), j,
      [](const RecordEntry& r, std::size_t at) { return r.Line < at; });
  if (record != Records.end() && record->Line == j) {
    line.Write = true;
    line.Record = record->Record;
    line.RecordSize = record->Size;
  }
  return line;
}

std::vector<std::string_view> PackageTextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  ForEachLine(text, [&lines](std::size_t, std::string_view line) { lines.push_back(line); });
  return lines;
}

FirmwarePackage ParsePackage(std::string_view text) {
  FirmwarePackage package;
  // Line numbers are kept in 32 bits; a package file is far smaller.
  if (text.size() >= UINT32_MAX) {
    package.HeaderFault = PackageFault{0, "is too large"};
    return package;
  }

  // A first pass sizes the kept lines exactly, so no list ever grows by
  // doubling past what it holds.
  std::size_t erases = 0, writes = 0;
  std::string_view header;
  // These counts include marker lines that later fail their checks, so a reservation may exceed
  // what is kept. LineCount ends at the total number of lines.
  ForEachLine(text, [&](std::size_t j, std::string_view s) {
    if (j == 0) header = s;
    if (IsEraseLine(s)) ++erases;
    if (IsWriteLine(s)) ++writes;
    package.LineCount = j + 1;
  });
  package.Erases.reserve(erases);
  package.Records.reserve(writes);

  // Only empty text yields zero lines; text of just "\n" still has one empty line.
  if (package.LineCount == 0) {
    package.HeaderFault = PackageFault{0, "is empty"};
  } else {
    package.HasHeader = header.find('@') != std::string_view::npos;
    const auto model1 = PairAt(header, 1);
    const auto model2 = PairAt(header, 3);
    if (model1 && model2) package.Model = {*model1, *model2};
    if (package.HasHeader && !(model1 && model2))
      package.HeaderFault =
          PackageFault{1, "the model bytes at characters 2-5 are not four hexadecimal digits"};
    // substr stops at the line's end, so a header shorter than 13 characters gives a shorter name.
    const std::string_view name = header.size() > 5 ? header.substr(5, 8) : std::string_view{};
    for (char c : name)
      if (c != ' ') package.ModelName += c;
  }

  // Every address a data record writes, for the distinct count, the range
  // and the overlaps.
  std::vector<bool> written(ADDRESS_SPACE, false);
  WarningTally overlaps, wraps, extended;
  ForEachLine(text, [&](std::size_t j, std::string_view s) {
    PackageLine line;
    line.Erase = IsEraseLine(s);
    line.Write = IsWriteLine(s);
    std::optional<std::string> fault;
    // When an erase pair fails, the record check is skipped, so the erase fault is the one
    // reported for this line.
    if (line.Erase) {
      const auto first = PairAt(s, 1);
      const auto second = PairAt(s, 3);
      if (first && second)
        line.EraseBytes = {*first, *second};
      else
        fault = "an erase line needs two hexadecimal pairs at characters 2-5";
    }
    const bool record = !s.empty() && s[0] == ':';
    // A ':'-led line of any type is checked strictly, which lets a damaged non-write record fault
    // the package; a write line not led by ':' is checked leniently.
    if (!fault && (line.Write || record)) fault = ReadRecord(s, record, line);
    if (fault) {
      // Only the first fault is kept, but the remaining lines are still walked. A faulty line
      // enters no count and no list.
      if (!package.BodyFault) package.BodyFault = PackageFault{j + 1, *fault};
      return;
    }
    const auto index = static_cast<std::uint32_t>(j);
    if (line.Erase) {
      ++package.EraseLines;
      package.Erases.push_back({index, line.EraseBytes});
    }
    if (line.Write) {
      ++package.DataLines;
      package.Records.push_back({index, line.RecordSize, line.Record});
      const std::uint32_t address = line.Address();
      bool overlap = false;
      for (std::uint32_t i = 0; i < line.DataCount(); ++i) {
        // Addresses wrap modulo 0x10000: a record at 0xFFF8 with 16 bytes marks 0xFFF8-0xFFFF,
        // then 0x0000-0x0007.
        const std::uint32_t at = (address + i) % ADDRESS_SPACE;
        overlap = overlap || written[at];
        written[at] = true;
      }
      if (overlap)
        overlaps.Add(j + 1, Format("the data record at 0x%04X writes bytes an earlier record "
                                   "writes too",
                                   address));
      // Using the same example, 0xFFF8 + 16 = 0x10008 exceeds 0x10000, so the warning reports 8
      // wrapped bytes.
      if (address + line.DataCount() > ADDRESS_SPACE)
        wraps.Add(j + 1, Format("the data record at 0x%04X runs past 0xFFFF; its last %u bytes "
                                "wrap to 0x0000",
                                address, address + line.DataCount() - ADDRESS_SPACE));
    }
    if (!line.Erase && !line.Write) {
      ++package.SkippedLines;
      if (record) {
        // A ':'-led line reaching this point passed ReadRecord, so the pair at index 7 exists.
        const std::uint8_t type = *PairAt(s, 7);
        if (type == EXTENDED_SEGMENT_ADDRESS || type == EXTENDED_LINEAR_ADDRESS)
          extended.Add(j + 1, Format("the extended-address record (type 0x%02X) is skipped: "
                                     "data records are written at their 16-bit addresses",
                                     type));
      }
    }
  });
  // Warnings are added in the fixed order overlaps, wraps, extended, and only for kinds that
  // occurred.
  for (const WarningTally* tally : {&overlaps, &wraps, &extended})
    if (tally->Count > 0) package.Warnings.push_back({tally->Line, tally->Count, tally->What});

  if (package.DataLines > 0) {
    std::uint32_t low = ADDRESS_SPACE, end = 0;
    // When a record wraps, the range spans from 0x0000; the 0xFFF8 example gives low 0 and end
    // 0x10000.
    for (std::uint32_t at = 0; at < ADDRESS_SPACE; ++at) {
      if (!written[at]) continue;
      ++package.DataBytes;
      low = std::min(low, at);
      end = at + 1;
    }
    // Records of no data bytes write nothing: the range stays empty.
    if (package.DataBytes > 0) {
      package.LowAddress = low;
      package.EndAddress = end;
    }
  } else if (!package.BodyFault && package.LineCount > 0) {
    package.BodyFault = PackageFault{0, "ends without a data record"};
  }
  return package;
}

PackageFile DecryptPackageFile(const std::filesystem::path& path, std::uint8_t keyByte,
                               std::uint8_t checkByte, MessageBoxFn showMessage) {
  PackageFile result;
  FileDescriptor input;
  std::uint64_t size = 0;
  // On an early return, Code keeps its default AES_DEC_OPEN_FAILED, which CheckPackageFile passes
  // on unprefixed.
  if (FileResult opened = OpenRegularInput(path, input, size); !opened) {
    result.Error = opened.error;
    return result;
  }
  if (size > MAX_PACKAGE_FILE) {
    result.Error = "Cannot read file " + path.string() + ": " + std::to_string(size) +
                   " bytes is too large for a firmware package (at most " +
                   std::to_string(MAX_PACKAGE_FILE >> 20) + " MiB)";
    return result;
  }
  try {
    std::vector<std::uint8_t> plain;
    {
      // The container is let go before the text is made, so no more than two
      // copies of the package are held at once.
      std::vector<std::uint8_t> container(static_cast<std::size_t>(size));
      const ssize_t got = ReadFull(input.Get(), container.data(), container.size());
      // A short read is refused too, since decrypting a partial container would fail in a less
      // clear way.
      if (got < 0 || static_cast<std::uint64_t>(got) != size) {
        result.Error = "Cannot read file " + path.string() + ": " +
                       (got < 0 ? std::strerror(errno) : "it changed size while being read");
        return result;
      }
      TXAes aes(std::move(showMessage), checkByte);
      aes.SetKeyLen(16);
      const auto key = PackageKey(keyByte);
      result.Code = aes.AESDecMem(container.data(), container.size(), key.data(), plain);
    }
    // From a pointer and a size: an iterator pair would build a third copy.
    if (result.Code == AES_DEC_OK)
      result.Text.assign(reinterpret_cast<const char*>(plain.data()), plain.size());
    else
      result.Error = DecryptFailureText(result.Code);
  } catch (const std::bad_alloc&) {
    // Resetting drops any partial text and restores Code to AES_DEC_OPEN_FAILED, so the error is
    // reported as a read failure.
    result = PackageFile{};
    result.Error = "Cannot read file " + path.string() + ": not enough memory";
  }
  return result;
}

CheckedPackage CheckPackageFile(const std::filesystem::path& path, std::uint8_t keyByte,
                                std::uint8_t checkByte, MessageBoxFn showMessage) {
  CheckedPackage checked;
  const PackageFile file = DecryptPackageFile(path, keyByte, checkByte, std::move(showMessage));
  if (file.Code == AES_DEC_OPEN_FAILED) {
    checked.Refusal = file.Error;
    return checked;
  }
  if (file.Code != AES_DEC_OK) {
    checked.Refusal = "cannot decrypt " + path.string() + ": " + file.Error;
    return checked;
  }
  checked.Package = ParsePackage(file.Text);
  if (const auto fault = checked.Package.Fault())
    checked.Refusal =
        "package " + path.string() + (fault->Line != 0 ? ", " : " ") + fault->Text();
  return checked;
}

std::string DecryptFailureText(std::int32_t code) {
  switch (code) {
    case AES_DEC_OK:
      return "decrypted";
    case AES_DEC_OPEN_FAILED:
      return "the package could not be read";
    case AES_DEC_BAD_HEADER:
      return "wrong key or not a package";
    case AES_DEC_BAD_SIZE:
      return "its size does not match its header";
    case AES_DEC_TRUNCATED:
      return "it ends before the length its header gives";
    default:
      return "unexpected result " + std::to_string(code);
  }
}

BootRandom MakeBootRandom() {
  std::random_device entropy;
  // The engine is seeded with six words from the entropy source.
  std::seed_seq seed{entropy(), entropy(), entropy(), entropy(), entropy(), entropy()};
  // The engine is held in a shared_ptr, so every copy of the returned function draws from one
  // sequence.
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine]() {
    // The value 255 is never produced.
    std::uniform_int_distribution<int> byte(0, 254);
    return static_cast<std::uint8_t>(byte(*engine));
  };
}

// The 22 draws happen in index order.
BootLine KeyExchangePayload(const BootRandom& random) {
  BootLine payload{};
  for (auto& b : payload) b = random();
  return payload;
}

BootLine SessionKeyFrom(const BootLine& sent, const BootLine& reply) {
  BootLine key{};
  for (std::size_t i = 0; i < BOOT_LINE_SIZE; ++i)
    key[i] = static_cast<std::uint8_t>(sent[i] ^ reply[i]);
  return key;
}

// XOR is its own inverse, so scrambling twice with the same key restores the line.
void Scramble(BootLine& line, const BootLine& key) {
  for (std::size_t i = 0; i < BOOT_LINE_SIZE; ++i)
    line[i] = static_cast<std::uint8_t>(line[i] ^ key[i]);
}

BootLine ErasePayload(const PackageLine& line, const BootLine& key, const BootRandom& random) {
  BootLine payload{};
  payload[0] = BOOT_ERASE_MARK;
  payload[1] = line.EraseBytes[0];
  payload[2] = line.EraseBytes[1];
  // Bytes 3-21 take 19 draws, in ascending order.
  for (std::size_t i = 3; i < BOOT_LINE_SIZE; ++i) payload[i] = random();
  Scramble(payload, key);
  return payload;
}

BootLine WritePayload(const PackageLine& line, const BootLine& key, const BootRandom& random) {
  BootLine payload{};
  payload.fill(0xFF);
  payload[0] = BOOT_WRITE_MARK;
  // A record of 17 data bytes has 22 pairs, but only 21 fit after the mark, so its checksum is cut
  // off.
  const std::size_t carried = std::min<std::size_t>(line.RecordSize, BOOT_LINE_SIZE - 1);
  std::copy_n(line.Record.begin(), carried, payload.begin() + 1);
  // The checksum sits at payload index count + 5, so the random bytes overwrite it. Example: count
  // 16 gives pairs at indexes 1-21 and one random byte at 21; count 17 draws none; count 0 draws
  // bytes 5-21.
  for (std::size_t i = line.DataCount() + 5u; i < BOOT_LINE_SIZE; ++i) payload[i] = random();
  Scramble(payload, key);
  return payload;
}

}  // namespace servoprog
