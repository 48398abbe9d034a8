// The firmware package parser and its validation (ParsePackage), and the
// boot-loader payloads built from what it accepts.
//
// The input is the decrypted package text as it is. Whatever it holds, the
// parse must end without a fault of its own, and a package it accepts must be
// one that can be sent whole: a header with "@", at least one data record,
// every record one whole Intel HEX data record of at most 17 bytes with a
// checksum that matches, and each request carrying the record's bytes. The
// same text with CRLF line ends must parse to the same package.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "firmware/Package.h"

namespace servoprog::fuzz {
namespace {

void CheckAccepted(const FirmwarePackage& p) {
  FUZZ_CHECK(p.HasHeader && !p.HeaderFault && !p.BodyFault);
  FUZZ_CHECK(p.DataLines > 0 && p.DataLines <= p.LineCount);
  // Records of no data bytes are sent but write nothing: an empty range.
  if (p.DataBytes == 0)
    FUZZ_CHECK(p.LowAddress == 0 && p.EndAddress == 0);
  else
    FUZZ_CHECK(p.LowAddress < p.EndAddress && p.EndAddress <= 0x10000);
  FUZZ_CHECK(p.Erases.size() == p.EraseLines && p.Records.size() == p.DataLines);
  const BootLine zeroKey{};
  const BootRandom fill = [] { return std::uint8_t{0xEE}; };
  std::size_t erase = 0, data = 0, skipped = 0, bytes = 0;
  std::vector<bool> written(0x10000, false);
  for (std::size_t j = 0; j < p.LineCount; ++j) {
    const PackageLine line = p.Line(j);
    if (line.Erase) {
      ++erase;
      const BootLine request = ErasePayload(line, zeroKey, fill);
      FUZZ_CHECK(request[0] == BOOT_ERASE_MARK && request[1] == line.EraseBytes[0] &&
                 request[2] == line.EraseBytes[1]);
    }
    if (line.Write) {
      ++data;
      const std::size_t count = line.DataCount();
      FUZZ_CHECK(count <= MAX_RECORD_DATA, std::to_string(count));
      FUZZ_CHECK(line.RecordSize == count + 5, std::to_string(line.RecordSize));
      FUZZ_CHECK(line.Record[3] == 0, "record type " + std::to_string(line.Record[3]));
      unsigned sum = 0;
      for (std::size_t m = 0; m < line.RecordSize; ++m) sum += line.Record[m];
      FUZZ_CHECK((sum & 0xFF) == 0, Hex(line.Record.data(), line.RecordSize));
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (line.Address() + i) % 0x10000;
        bytes += written[at] ? 0 : 1;
        written[at] = true;
      }
      const BootLine request = WritePayload(line, zeroKey, fill);
      FUZZ_CHECK(request[0] == BOOT_WRITE_MARK);
      for (std::size_t i = 0; i < count + 4 && i + 1 < BOOT_LINE_SIZE; ++i)
        FUZZ_CHECK(request[i + 1] == line.Record[i], "byte " + std::to_string(i + 1));
      for (std::size_t i = count + 5; i < BOOT_LINE_SIZE; ++i) FUZZ_CHECK(request[i] == 0xEE);
    }
    if (!line.Erase && !line.Write) ++skipped;
  }
  FUZZ_CHECK(erase == p.EraseLines && data == p.DataLines && skipped == p.SkippedLines &&
             bytes == p.DataBytes);
}

bool SameOutcome(const FirmwarePackage& a, const FirmwarePackage& b) {
  const auto fa = a.Fault(), fb = b.Fault();
  if (fa.has_value() != fb.has_value()) return false;
  if (fa && (fa->Line != fb->Line || fa->What != fb->What)) return false;
  return a.LineCount == b.LineCount && a.Model == b.Model && a.ModelName == b.ModelName &&
         a.EraseLines == b.EraseLines && a.DataLines == b.DataLines &&
         a.SkippedLines == b.SkippedLines && a.DataBytes == b.DataBytes;
}

}  // namespace
}  // namespace servoprog::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace servoprog;
  using namespace servoprog::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const FirmwarePackage package = ParsePackage(text);
  FUZZ_CHECK(package.LineCount == PackageTextLines(text).size());
  if (!package.Fault()) CheckAccepted(package);

  if (text.find('\r') == std::string_view::npos) {
    std::string crlf;
    crlf.reserve(size + size / 8);
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    FUZZ_CHECK(SameOutcome(package, ParsePackage(crlf)), "the CRLF form parses differently");
  }
  return 0;
}
