// The firmware package: the text inside a .sfw container, parsed once into
// typed lines that the validation, the update run and `package check` share,
// and the 22-byte boot-loader payloads built from them.
//
// Package text: 8-bit lines split at LF or CRLF. Character positions below
// count from 1, as in the format's description.
// - Line 0, the header: "@" somewhere in it, model bytes 1 and 2 as hex pairs
//   at characters 2-3 and 4-5, the model name at characters 6-13 (blanks
//   dropped).
// - An erase line contains "$"; its erase bytes are the pairs at characters
//   2-3 and 4-5.
// - A write line contains ":" and has exactly "00" at characters 8-9: an
//   Intel HEX data record whose pairs run from character 2 on.
// - A line with both markers is erased, then written; every other line
//   (other record types, lines with neither marker) is skipped but counted.
//   The header line goes through the same per-line handling as line 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/XAes.h"

namespace servoprog {

// Bytes of every erase, write and key-exchange payload.
constexpr std::size_t BOOT_LINE_SIZE = 22;
// The longest data record whose bytes all fit in one payload: with more, the
// boot loader would check a record cut short against the full one's checksum.
constexpr std::uint8_t MAX_RECORD_DATA = 17;
// Pairs of such a record: count, address high and low, type, data, checksum.
constexpr std::size_t MAX_RECORD_PAIRS = MAX_RECORD_DATA + 5;
// First byte of an erase and of a write payload, before scrambling.
constexpr std::uint8_t BOOT_ERASE_MARK = 0x0A;
constexpr std::uint8_t BOOT_WRITE_MARK = 0x3A;
// The boot loader's answer to a completed erase.
constexpr std::uint8_t BOOT_ERASE_DONE = 0x55;

using BootLine = std::array<std::uint8_t, BOOT_LINE_SIZE>;

// One package line as the update sends it.
struct PackageLine {
  bool Erase = false;  // holds "$"
  bool Write = false;  // holds ":" and "00" at characters 8-9
  // Erase bytes 1 and 2 (erase lines only).
  std::array<std::uint8_t, 2> EraseBytes{};
  // The record's pairs (write lines only): count LL, address high and low,
  // type, LL data bytes, checksum.
  std::array<std::uint8_t, MAX_RECORD_PAIRS> Record{};
  std::uint8_t RecordSize = 0;

  std::uint8_t DataCount() const { return Record[0]; }
  std::uint16_t Address() const { return static_cast<std::uint16_t>(Record[1] << 8 | Record[2]); }
  std::uint8_t Checksum() const { return Record[DataCount() + 4u]; }
};

// Why a package cannot be sent whole.
struct PackageFault {
  // The line, counted from 1 as an editor counts; 0 for a fault of the whole
  // package (empty, or without a data record).
  std::size_t Line = 0;
  std::string What;
  // "line 12: <what>", or <what> alone for the whole package.
  std::string Text() const;
};

// Something a sound package holds that the update may not do as its author
// meant: the first line it is on (from 1), how many lines have it, and what.
struct PackageWarning {
  std::size_t Line = 0;
  std::size_t Count = 0;
  std::string What;
  // "line 12: <what>", with "(N lines in all)" when more than one.
  std::string Text() const;
};

// A package parsed and checked. Nothing here throws: every fault the format's
// conversions could trip over is found by the parse and kept as a fault.
//
// Only the lines the update sends (erase lines and data records) are kept,
// each as small as its bytes: the parsed form stays within a small multiple
// of the text, however many lines the text holds.
struct FirmwarePackage {
  // Lines of the text, the header included.
  std::size_t LineCount = 0;
  // Line `j` (0-based) as the update sends it; neither erase nor write for a
  // line it skips or that has a fault.
  PackageLine Line(std::size_t j) const;

  // Line 0 contains "@".
  bool HasHeader = false;
  // The header's model bytes and name (blanks removed); the bytes are valid
  // only without a HeaderFault.
  std::array<std::uint8_t, 2> Model{};
  std::string ModelName;
  // An empty package, or a header line with "@" whose model pairs are not
  // two hexadecimal digits each. None for a line 0 without "@": the run ends
  // quietly on that, before it looks at the pairs.
  std::optional<PackageFault> HeaderFault;
  // The first line that cannot be sent as it stands (a bad erase pair, a
  // write line that is not one whole record of at most MAX_RECORD_DATA bytes
  // with the right checksum, a damaged record of any type), or a package
  // with no data record at all. None when every line can be sent whole.
  std::optional<PackageFault> BodyFault;
  // Data records that write bytes an earlier record wrote, records that run
  // past 0xFFFF, extended-address records (types 02 and 04) that the update
  // skips: at most one warning of each kind, in that order.
  std::vector<PackageWarning> Warnings;

  // Counts for a summary.
  std::size_t EraseLines = 0;
  std::size_t DataLines = 0;
  std::size_t SkippedLines = 0;  // neither erase nor write
  // Distinct addresses the data records write (at most 65536).
  std::size_t DataBytes = 0;
  // Lowest address and one past the highest that a data record writes, in
  // the 16-bit address space (a record running past 0xFFFF wraps to 0x0000);
  // both 0 when there is none.
  std::uint32_t LowAddress = 0;
  std::uint32_t EndAddress = 0;

  // The first fault of the whole package, header checks first, including a
  // line 0 without "@"; none when it is fit to send.
  std::optional<PackageFault> Fault() const;

  // The lines the update sends, in line order.
  struct EraseEntry {
    std::uint32_t Line = 0;
    std::array<std::uint8_t, 2> Bytes{};
  };
  struct RecordEntry {
    std::uint32_t Line = 0;
    std::uint8_t Size = 0;
    std::array<std::uint8_t, MAX_RECORD_PAIRS> Record{};
  };
  std::vector<EraseEntry> Erases;
  std::vector<RecordEntry> Records;
};

// Splits at LF, dropping one CR before it; a final line end adds no empty line.
std::vector<std::string_view> PackageTextLines(std::string_view text);

// Parses and checks the whole package text.
FirmwarePackage ParsePackage(std::string_view text);

// The largest package file read: a full 64 KiB image is about 185 KB of
// package text, so anything near this is no package.
constexpr std::uint64_t MAX_PACKAGE_FILE = std::uint64_t{16} << 20;

// The outcome of reading and decrypting a package file in memory.
struct PackageFile {
  // AES_DEC_OK, another AES_DEC_* code, or AES_DEC_OPEN_FAILED when the file
  // could not be read (Error says why).
  std::int32_t Code = AES_DEC_OPEN_FAILED;
  std::string Text;
  std::string Error;
};

// Reads the regular file `path` (at most MAX_PACKAGE_FILE bytes) and decrypts
// it with the 16-byte package key of `keyByte` and the container check byte
// `checkByte`. The plaintext stays in memory; nothing is written anywhere.
// `showMessage` is the container's message box (never shown with a 16-byte
// key).
PackageFile DecryptPackageFile(const std::filesystem::path& path, std::uint8_t keyByte,
                               std::uint8_t checkByte, MessageBoxFn showMessage = {});

// What a failed decryption means, in words ("wrong key or not a package").
std::string DecryptFailureText(std::int32_t code);

// A package file read, decrypted and checked whole, as the update checks it
// before its first erase.
struct CheckedPackage {
  FirmwarePackage Package;
  // Empty when the package is fit to send; otherwise why not, in the words
  // every command uses for this file: the read error, "cannot decrypt PATH:
  // wrong key or not a package", "package PATH, line 3: <fault>" or
  // "package PATH <fault of the whole package>".
  std::string Refusal;
};
CheckedPackage CheckPackageFile(const std::filesystem::path& path, std::uint8_t keyByte,
                                std::uint8_t checkByte, MessageBoxFn showMessage = {});

// --- Boot-loader payloads ---

// One pseudo-random byte, 0 to 254, per call.
using BootRandom = std::function<std::uint8_t()>;
// A generator seeded from the system's entropy source.
BootRandom MakeBootRandom();

// The key exchange's 22 pseudo-random bytes.
BootLine KeyExchangePayload(const BootRandom& random);
// The session key: what was sent XOR what came back, byte by byte.
BootLine SessionKeyFrom(const BootLine& sent, const BootLine& reply);
// XORs every byte of `line` with `key`.
void Scramble(BootLine& line, const BootLine& key);
// The scrambled erase request of an erase line: 0x0A, the two erase bytes,
// then pseudo-random bytes 3 to 21 in ascending order.
BootLine ErasePayload(const PackageLine& line, const BootLine& key, const BootRandom& random);
// The scrambled write request of a data record: 0x3A, the record's pairs,
// then pseudo-random bytes from LL+5 to 21 in ascending order (this covers
// the checksum's place, so the checksum itself is never sent).
BootLine WritePayload(const PackageLine& line, const BootLine& key, const BootRandom& random);

}  // namespace servoprog
