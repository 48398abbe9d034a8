#include "firmware/Package.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "common/SafeFile.h"
#include "common/Text.h"

namespace servoprog {
namespace {

// Highest Intel HEX record type (05: start linear address).
constexpr std::uint8_t LAST_RECORD_TYPE = 0x05;
// Containers larger than this are not packages: refused before reading.
constexpr std::uint64_t MAX_PACKAGE_FILE = std::uint64_t{1} << 30;

std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// The pair at 0-based character `at`, or none when either digit is missing or
// not hexadecimal.
std::optional<std::uint8_t> PairAt(std::string_view line, std::size_t at) {
  if (at + 1 >= line.size()) return std::nullopt;
  const int high = HexDigitValue(line[at]);
  const int low = HexDigitValue(line[at + 1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high << 4 | low);
}

// The first character of `line` from `from` on (0-based, within pairs) that is
// not a hexadecimal digit, as a 1-based position; 0 when all are.
std::size_t FirstNonHex(std::string_view line, std::size_t from, std::size_t end) {
  for (std::size_t i = from; i < end; ++i)
    if (HexDigitValue(line[i]) < 0) return i + 1;
  return 0;
}

// Reads the pairs of a record line from character 2 on into `out`; the fault
// when the line is not one whole record. `strict`: the line begins with ":"
// and must be a well-formed record to its last character.
std::optional<std::string> ReadRecord(std::string_view line, bool strict, PackageLine& out) {
  const std::size_t pairs = line.size() < 1 ? 0 : (line.size() - 1) / 2;
  const std::size_t end = 1 + 2 * pairs;
  if (std::size_t bad = FirstNonHex(line, 1, end))
    return Format("character %u of the record is not a hexadecimal digit",
                  static_cast<unsigned>(bad));
  if (strict && end != line.size())
    return "the record has an odd number of digits after \":\"";
  if (pairs < 5)
    return Format("a record needs at least 5 hexadecimal pairs, the line has %u",
                  static_cast<unsigned>(pairs));
  const std::uint8_t count = *PairAt(line, 1);
  if (pairs != count + 5u)
    return Format("a record of %u data bytes has %u hexadecimal pairs, the line has %u", count,
                  count + 5u, static_cast<unsigned>(pairs));
  unsigned sum = 0;
  for (std::size_t m = 0; m < pairs; ++m) sum += *PairAt(line, 1 + 2 * m);
  if ((sum & 0xFF) != 0) {
    const unsigned given = *PairAt(line, 1 + 2 * (pairs - 1));
    const unsigned right = (given - sum) & 0xFF;
    return Format("the record's checksum is 0x%02X, its bytes need 0x%02X", given, right);
  }
  const std::uint8_t type = *PairAt(line, 7);
  if (strict && type > LAST_RECORD_TYPE)
    return Format("unknown record type 0x%02X", type);
  if (out.Write && count > MAX_RECORD_DATA)
    return Format("a data record of %u bytes; at most %u fit in one request", count,
                  MAX_RECORD_DATA);
  if (out.Write) {
    out.RecordSize = static_cast<std::uint8_t>(pairs);
    for (std::size_t m = 0; m < pairs; ++m) out.Record[m] = *PairAt(line, 1 + 2 * m);
  }
  return std::nullopt;
}

}  // namespace

std::string PackageFault::Text() const {
  return "line " + std::to_string(Line) + ": " + What;
}

std::optional<PackageFault> FirmwarePackage::Fault() const {
  if (HeaderFault) return HeaderFault;
  if (!HasHeader) return PackageFault{0, "the header line holds no \"@\""};
  return BodyFault;
}

std::vector<std::string_view> PackageTextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::size_t stop = end;
    if (end != text.size() && stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = next;
  }
  return lines;
}

FirmwarePackage ParsePackage(std::string_view text) {
  FirmwarePackage package;
  const std::vector<std::string_view> lines = PackageTextLines(text);
  package.Lines.resize(lines.size());

  if (lines.empty()) {
    package.HeaderFault = PackageFault{0, "the package is empty"};
  } else {
    const std::string_view header = lines[0];
    package.HasHeader = header.find('@') != std::string_view::npos;
    const auto model1 = PairAt(header, 1);
    const auto model2 = PairAt(header, 3);
    if (model1 && model2) package.Model = {*model1, *model2};
    if (package.HasHeader && !(model1 && model2))
      package.HeaderFault =
          PackageFault{0, "the model bytes at characters 2-5 are not four hexadecimal digits"};
    const std::string_view name = header.size() > 5 ? header.substr(5, 8) : std::string_view{};
    for (char c : name)
      if (c != ' ') package.ModelName += c;
  }

  std::uint32_t low = UINT32_MAX, end = 0;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const std::string_view s = lines[j];
    PackageLine& line = package.Lines[j];
    line.Erase = s.find('$') != std::string_view::npos;
    line.Write = s.find(':') != std::string_view::npos && s.size() >= 9 && s[7] == '0' &&
                 s[8] == '0';
    std::optional<std::string> fault;
    if (line.Erase) {
      const auto first = PairAt(s, 1);
      const auto second = PairAt(s, 3);
      if (first && second)
        line.EraseBytes = {*first, *second};
      else
        fault = "an erase line needs two hexadecimal pairs at characters 2-5";
    }
    const bool record = !s.empty() && s[0] == ':';
    if (!fault && (line.Write || record)) fault = ReadRecord(s, record, line);
    if (fault) {
      if (!package.BodyFault) package.BodyFault = PackageFault{j, *fault};
      line.Write = line.Write && line.RecordSize > 0;
      continue;
    }
    if (line.Erase) ++package.EraseLines;
    if (line.Write) {
      ++package.DataLines;
      package.DataBytes += line.DataCount();
      low = std::min<std::uint32_t>(low, line.Address());
      end = std::max<std::uint32_t>(end, std::uint32_t{line.Address()} + line.DataCount());
    }
    if (!line.Erase && !line.Write) ++package.SkippedLines;
  }
  if (package.DataLines > 0) {
    package.LowAddress = low;
    package.EndAddress = end;
  } else if (!package.BodyFault && !lines.empty()) {
    package.BodyFault = PackageFault{lines.size(), "the package ends without a data record"};
  }
  return package;
}

PackageFile DecryptPackageFile(const std::filesystem::path& path, std::uint8_t keyByte,
                               std::uint8_t checkByte, MessageBoxFn showMessage) {
  PackageFile result;
  FileDescriptor input;
  std::uint64_t size = 0;
  if (FileResult opened = OpenRegularInput(path, input, size); !opened) {
    result.Error = opened.error;
    return result;
  }
  if (size > MAX_PACKAGE_FILE) {
    result.Error = "Cannot read file " + path.string() + ": too large for a package";
    return result;
  }
  std::vector<std::uint8_t> container(static_cast<std::size_t>(size));
  const ssize_t got = ReadFull(input.Get(), container.data(), container.size());
  if (got < 0 || static_cast<std::uint64_t>(got) != size) {
    result.Error = "Cannot read file " + path.string() + ": " +
                   (got < 0 ? std::strerror(errno) : "it changed size while being read");
    return result;
  }
  TXAes aes(std::move(showMessage), checkByte);
  aes.SetKeyLen(16);
  const auto key = PackageKey(keyByte);
  std::vector<std::uint8_t> plain;
  result.Code = aes.AESDecMem(container.data(), container.size(), key.data(), plain);
  if (result.Code == AES_DEC_OK)
    result.Text.assign(plain.begin(), plain.end());
  else
    result.Error = DecryptFailureText(result.Code);
  return result;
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
  std::seed_seq seed{entropy(), entropy(), entropy(), entropy(), entropy(), entropy()};
  auto engine = std::make_shared<std::mt19937>(seed);
  return [engine]() {
    std::uniform_int_distribution<int> byte(0, 254);
    return static_cast<std::uint8_t>(byte(*engine));
  };
}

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

void Scramble(BootLine& line, const BootLine& key) {
  for (std::size_t i = 0; i < BOOT_LINE_SIZE; ++i)
    line[i] = static_cast<std::uint8_t>(line[i] ^ key[i]);
}

BootLine ErasePayload(const PackageLine& line, const BootLine& key, const BootRandom& random) {
  BootLine payload{};
  payload[0] = BOOT_ERASE_MARK;
  payload[1] = line.EraseBytes[0];
  payload[2] = line.EraseBytes[1];
  for (std::size_t i = 3; i < BOOT_LINE_SIZE; ++i) payload[i] = random();
  Scramble(payload, key);
  return payload;
}

BootLine WritePayload(const PackageLine& line, const BootLine& key, const BootRandom& random) {
  BootLine payload{};
  payload.fill(0xFF);
  payload[0] = BOOT_WRITE_MARK;
  const std::size_t carried = std::min<std::size_t>(line.RecordSize, BOOT_LINE_SIZE - 1);
  std::copy_n(line.Record.begin(), carried, payload.begin() + 1);
  for (std::size_t i = line.DataCount() + 5u; i < BOOT_LINE_SIZE; ++i) payload[i] = random();
  Scramble(payload, key);
  return payload;
}

}  // namespace servoprog
