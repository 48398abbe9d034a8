// The package parser and its validation, the in-memory decryption of a
// package file, and the boot-loader payloads built from package lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ContainerHelpers.h"
#include "PackageText.h"
#include "firmware/Package.h"

namespace servoprog::test {
namespace {

using ::testing::HasSubstr;

// "" gives no lines and "\n" one empty line: a final line break ends the last line rather than
// starting another, and a CR is stripped only just before an LF.
TEST(PackageLines, SplitAtLfAndCrLfWithoutAnEmptyLastLine) {
  EXPECT_TRUE(PackageTextLines("").empty());
  EXPECT_EQ(PackageTextLines("\n"), std::vector<std::string_view>{""});
  EXPECT_EQ(PackageTextLines("a\r\nb\nc"), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(PackageTextLines("a\r\n\r\nb\r\n"), (std::vector<std::string_view>{"a", "", "b"}));
  // A CR inside a line is part of it.
  EXPECT_EQ(PackageTextLines("a\rb\n"), std::vector<std::string_view>{"a\rb"});
}

// low and end bound the written addresses with end one past the last byte, e.g. 3 bytes at 0x1230
// give 0x1230 and 0x1233; skipped counts the header line too.
struct GoodPackage {
  const char* name;
  std::string text;
  std::size_t erase, data, skipped, bytes;
  std::uint32_t low, end;
};

// Failure messages name the row, not its bytes.
void PrintTo(const GoodPackage& row, std::ostream* os) { *os << row.name; }

class GoodPackageTest : public ::testing::TestWithParam<GoodPackage> {};

// Every row's header gives model 30 10 and the name SV3010, with blanks in the name dropped.
TEST_P(GoodPackageTest, ParsesWithoutFaultAndCountsItsLines) {
  const GoodPackage& c = GetParam();
  const FirmwarePackage p = ParsePackage(c.text);
  ASSERT_FALSE(p.Fault()) << p.Fault()->Text();
  EXPECT_TRUE(p.HasHeader);
  EXPECT_EQ(p.Model, (std::array<std::uint8_t, 2>{0x30, 0x10}));
  EXPECT_EQ(p.ModelName, "SV3010");
  EXPECT_EQ(p.EraseLines, c.erase);
  EXPECT_EQ(p.DataLines, c.data);
  EXPECT_EQ(p.SkippedLines, c.skipped);
  EXPECT_EQ(p.DataBytes, c.bytes);
  EXPECT_EQ(p.LowAddress, c.low);
  EXPECT_EQ(p.EndAddress, c.end);
}

// lower_case_record: 03 00 10 00 01 02 0A sum to 0x20, so the checksum is 0x100 - 0x20 = 0xE0,
// written "e0". record_past_ffff: 16 bytes at 0xFFF8 cover 0xFFF8-0xFFFF and 0x0000-0x0007, so low
// is 0 and end is 0x10000, beyond 16 bits. empty_record: 00 00 01 00 sum to 0x01, so its checksum
// is 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodPackageTest,
    ::testing::Values(
        GoodPackage{"lf", SimplePackage(), 1, 2, 2, 32, 0, 32},
        GoodPackage{"crlf", SimplePackage("@3010SV 3010", 2, "\r\n"), 1, 2, 2, 32, 0, 32},
        // Letter case of the digits, blanks in the name, text after character 13.
        GoodPackage{"header_variants", "@3010 S V3010 tail\n" + HexRecord(0x1230, 0, Counting(3)) +
                                           "\n",
                    0, 1, 1, 3, 0x1230, 0x1233},
        GoodPackage{"lower_case_record", "@3010SV3010\n:0300100001020Ae0\n", 0, 1, 1, 3, 0x10, 0x13},
        // Records of 17 data bytes still fit one request; other types are skipped.
        GoodPackage{"ll17_and_other_types",
                    "@3010SV3010\n" + HexRecord(0x4000, 0, Counting(17)) + "\n" +
                        HexRecord(0, 0x04, {0x00, 0x01}) + "\n" + HexRecord(0, 0x05, Counting(4)) +
                        "\n\nnote\n",
                    0, 1, 5, 17, 0x4000, 0x4011},
        // Erased, then written: the erase bytes are the record's first pairs.
        GoodPackage{"both_markers", "@3010SV3010\n$0400000001020304F2:\n", 1, 1, 1, 4, 0, 4},
        // Bytes written twice count once.
        GoodPackage{"overlapping_records",
                    "@3010SV3010\n" + HexRecord(0x0100, 0, Counting(16)) + "\n" +
                        HexRecord(0x0108, 0, Counting(16)) + "\n",
                    0, 2, 1, 24, 0x0100, 0x0118},
        // A record running past 0xFFFF wraps to 0x0000: the range stays 16-bit.
        GoodPackage{"record_past_ffff", "@3010SV3010\n" + HexRecord(0xFFF8, 0, Counting(16)) + "\n",
                    0, 1, 1, 16, 0x0000, 0x10000},
        // A data record of no bytes is sent, but writes nothing: no range.
        GoodPackage{"empty_record", "@3010SV3010\n:00000100FF\n", 0, 1, 1, 0, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PackageParse, ALineWithBothMarkersIsAnEraseAndARecord) {
  // Line indexes count from 0: Line(0) is the header and Line(1) the marked line.
  const FirmwarePackage p = ParsePackage("@3010SV3010\n$0400000001020304F2:\n");
  ASSERT_EQ(p.LineCount, 2u);
  const PackageLine line = p.Line(1);
  EXPECT_TRUE(line.Erase);
  EXPECT_TRUE(line.Write);
  // The erase bytes are the first two pairs after "$", 04 and 00; the same pairs open the record,
  // and the trailing ":" marks the line as a write.
  EXPECT_EQ(line.EraseBytes, (std::array<std::uint8_t, 2>{0x04, 0x00}));
  // 9 bytes: count, two address bytes, type, 4 data bytes and checksum; 04 + 01 + 02 + 03 + 04 =
  // 0x0E, so the checksum is 0x100 - 0x0E = 0xF2.
  EXPECT_EQ(line.RecordSize, 9u);
  EXPECT_EQ(line.Checksum(), 0xF2);
}

struct BadPackage {
  const char* name;
  std::string text;
  // The 1-based line of the fault, or 0 for a fault of the whole package.
  std::size_t line;
  const char* fault;
};

// Failure messages name the row, not its bytes.
void PrintTo(const BadPackage& row, std::ostream* os) { *os << row.name; }

class BadPackageTest : public ::testing::TestWithParam<BadPackage> {};

TEST_P(BadPackageTest, IsRefusedNamingTheLineAndTheFault) {
  const BadPackage& c = GetParam();
  const FirmwarePackage p = ParsePackage(c.text);
  const auto fault = p.Fault();
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->Line, c.line);
  EXPECT_THAT(fault->What, HasSubstr(c.fault));
  if (c.line != 0)
    EXPECT_EQ(fault->Text(), "line " + std::to_string(c.line) + ": " + fault->What);
  else
    EXPECT_EQ(fault->Text(), fault->What) << "a fault of the whole package names no line";
}

const std::string H = "@3010SV3010\n";
// R16 is 43 characters: ":" and then 21 bytes as two digits each: count, two address bytes, type,
// 16 data bytes and checksum.
const std::string R16 = HexRecord(0, 0, Counting(16));

INSTANTIATE_TEST_SUITE_P(
    Table, BadPackageTest,
    ::testing::Values(
        // Lines count from 1, as an editor counts them.
        BadPackage{"empty", "", 0, "is empty"},
        BadPackage{"header_pairs_not_hex", "@30X0SV3010\n" + R16 + "\n", 1, "model bytes"},
        BadPackage{"header_too_short", "@30\n" + R16 + "\n", 1, "model bytes"},
        BadPackage{"no_header_marker", "3010SV3010\n" + R16 + "\n", 1, "\"@\""},
        BadPackage{"header_only", H, 0, "without a data record"},
        BadPackage{"erase_only", H + "$0001\n", 0, "without a data record"},
        BadPackage{"bad_hex_in_data", H + R16.substr(0, 12) + "G" + R16.substr(13) + "\n", 2,
                   "character 13"},
        BadPackage{"short_record", H + R16.substr(0, R16.size() - 4) + R16.substr(R16.size() - 2) +
                                       "\n",
                   2, "16 data bytes has 21"},
        BadPackage{"long_record", H + R16.substr(0, R16.size() - 2) + "00" +
                                      R16.substr(R16.size() - 2) + "\n",
                   2, "16 data bytes has 21"},
        BadPackage{"bad_checksum", H + "$0001\n" + HexRecord(0, 0, Counting(16), 1) + "\n", 3,
                   "checksum"},
        // All eight bits of the checksum count.
        BadPackage{"checksum_off_by_0x10", H + HexRecord(0, 0, Counting(16), 0x10) + "\n", 2,
                   "checksum"},
        BadPackage{"ll18", H + HexRecord(0, 0, Counting(18)) + "\n", 2, "at most 17"},
        BadPackage{"damaged_skipped_record", H + R16 + "\n:00000001FE\n", 3, "checksum"},
        BadPackage{"unknown_record_type", H + R16 + "\n" + HexRecord(0, 0x06, {}) + "\n", 3,
                   "type 0x06"},
        BadPackage{"odd_digit_count", H + R16 + "0\n", 2, "odd number"},
        BadPackage{"record_too_short", H + ":0000\n", 2, "at least 5"},
        BadPackage{"erase_pair_missing", H + "$01\n" + R16 + "\n", 2, "erase line"},
        BadPackage{"erase_pair_not_hex", H + "$01G2\n" + R16 + "\n", 2, "erase line"},
        // Not a record line, but a write line all the same: its pairs count.
        BadPackage{"write_line_not_hex", H + R16 + "\n0:00000000\n", 3, "character 2"},
        BadPackage{"first_fault_wins", H + R16 + "\n" + R16 + "\n" + HexRecord(0, 0, {1}, 3) +
                                           "\n$zz\n",
                   4, "checksum"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PackageParse, LineZeroWithoutMarkerEndsQuietlyBeforeItsPairsAreRead) {
  // The run ends on a missing "@" before it looks at the model pairs, so
  // that is no header fault of its own.
  const FirmwarePackage p = ParsePackage("XYZ\n" + R16 + "\n");
  EXPECT_FALSE(p.HasHeader);
  EXPECT_FALSE(p.HeaderFault);
  EXPECT_FALSE(p.BodyFault);
  // The package still has a fault, though neither part is marked as faulty.
  ASSERT_TRUE(p.Fault());
}

TEST(PackageParse, WarnsOnceForEachKindNamingItsFirstLineAndCount) {
  const FirmwarePackage p = ParsePackage(
      H + HexRecord(0x0100, 0, Counting(16)) + "\n" + HexRecord(0, 0x04, {0x00, 0x01}) + "\n" +
      HexRecord(0x0108, 0, Counting(4)) + "\n" + HexRecord(0xFFF0, 0, Counting(17)) + "\n" +
      HexRecord(0x010F, 0, {1}) + "\n" + HexRecord(0, 0x02, {0x10, 0x00}) + "\n" +
      HexRecord(0, 0x05, Counting(4)) + "\n:00000001FF\n");
  ASSERT_FALSE(p.Fault()) << p.Fault()->Text();
  std::vector<std::string> warnings;
  for (const PackageWarning& w : p.Warnings) warnings.push_back(w.Text());
  // One warning per kind, named by its first line, with "(2 lines in all)" when more lines share
  // it; the order is overlap, wrap, extended address whatever the line numbers, and types 0x02 and
  // 0x04 count as one kind.
  EXPECT_THAT(warnings,
              ::testing::ElementsAre(
                  "line 4: the data record at 0x0108 writes bytes an earlier record writes too "
                  "(2 lines in all)",
                  "line 5: the data record at 0xFFF0 runs past 0xFFFF; its last 1 bytes wrap to "
                  "0x0000",
                  "line 3: the extended-address record (type 0x04) is skipped: data records are "
                  "written at their 16-bit addresses (2 lines in all)"));
  // The overlapping records add nothing; 0xFFF0-0xFFFF plus the wrapped 0x0000 add 17.
  EXPECT_EQ(p.DataBytes, 16u + 17u);
  EXPECT_EQ(p.LowAddress, 0x0000u);
  EXPECT_EQ(p.EndAddress, 0x10000u);
}

TEST(PackageParse, KeepsOnlyTheLinesItSendsAndNoMoreRoomThanThey) {
  // A million blank lines after the header keep nothing per line.
  std::string text = H + R16 + "\n" + std::string(1u << 20, '\n');
  FirmwarePackage p = ParsePackage(text);
  EXPECT_EQ(p.LineCount, 2u + (1u << 20));
  // Capacity, not size: the one record is stored with no spare room, and no erase storage is
  // reserved.
  EXPECT_EQ(p.Records.capacity(), 1u);
  EXPECT_EQ(p.Erases.capacity(), 0u);
  // A blank line is neither an erase nor a write.
  EXPECT_FALSE(p.Line(5).Erase || p.Line(5).Write);

  // A full 64 KiB image: what is kept is smaller than its text.
  text = H;
  // 0x10000 / 0x200 = 128 erase lines, one per page, each "$" and the four address digits cut from
  // a record's text at index 3.
  for (std::uint32_t page = 0; page < 0x10000; page += 0x200)
    text += "$" + HexRecord(static_cast<std::uint16_t>(page), 0, {}).substr(3, 4) + "\r\n";
  // 0x10000 / 16 = 4096 records of 16 bytes cover all 64 KiB.
  for (std::uint32_t a = 0; a < 0x10000; a += 16)
    text += HexRecord(static_cast<std::uint16_t>(a), 0, Counting(16)) + "\r\n";
  p = ParsePackage(text);
  ASSERT_FALSE(p.Fault()) << p.Fault()->Text();
  EXPECT_EQ(p.DataBytes, 0x10000u);
  EXPECT_EQ(p.Records.capacity(), 4096u);
  EXPECT_EQ(p.Erases.capacity(), 128u);
  // The kept entries must take less room than the package text they came from.
  EXPECT_LT(p.Records.capacity() * sizeof(FirmwarePackage::RecordEntry) +
                p.Erases.capacity() * sizeof(FirmwarePackage::EraseEntry),
            text.size());
  // The last line is the last record, at 0xFFF0, since all erases come first.
  const PackageLine last = p.Line(p.LineCount - 1);
  EXPECT_TRUE(last.Write);
  EXPECT_EQ(last.Address(), 0xFFF0);
  // The first two erase lines are pages 0x0000 and 0x0200, giving their bytes high first: 00 00
  // and 02 00.
  EXPECT_EQ(p.Line(1).EraseBytes, (std::array<std::uint8_t, 2>{0x00, 0x00}));
  EXPECT_EQ(p.Line(2).EraseBytes, (std::array<std::uint8_t, 2>{0x02, 0x00}));
}

// --- Decrypting a package file in memory ---

TEST(PackageFile, DecryptsInMemoryAndReportsEachResultCode) {
  ScratchDir dir;
  const std::string text = SimplePackage();
  const Bytes plain(text.begin(), text.end());
  WriteFile(dir / "p.sfw", OsslContainer(Bytes(16, PACKAGE_KEY_BYTE), CONTAINER_CHECK_BYTE, plain));

  // Decrypts the whole container into Text in memory; Code tells which result occurred.
  PackageFile file = DecryptPackageFile(dir / "p.sfw", PACKAGE_KEY_BYTE, CONTAINER_CHECK_BYTE);
  EXPECT_EQ(file.Code, AES_DEC_OK);
  EXPECT_EQ(file.Text, text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
      << "nothing is written beside the package";

  // A wrong key byte fails the header check, keeps no text, and words the error as check reports
  // it.
  file = DecryptPackageFile(dir / "p.sfw", 0x5B, CONTAINER_CHECK_BYTE);
  EXPECT_EQ(file.Code, AES_DEC_BAD_HEADER);
  EXPECT_TRUE(file.Text.empty());
  EXPECT_EQ(file.Error, "wrong key or not a package");

  Bytes cut = ReadFile(dir / "p.sfw");
  // One block short, so the data ends early.
  cut.resize(cut.size() - 16);
  WriteFile(dir / "cut.sfw", cut);
  file = DecryptPackageFile(dir / "cut.sfw", PACKAGE_KEY_BYTE, CONTAINER_CHECK_BYTE);
  EXPECT_EQ(file.Code, AES_DEC_TRUNCATED);

  file = DecryptPackageFile(dir / "missing.sfw", PACKAGE_KEY_BYTE, CONTAINER_CHECK_BYTE);
  EXPECT_EQ(file.Code, AES_DEC_OPEN_FAILED);
  EXPECT_THAT(file.Error, HasSubstr("missing.sfw"));
  // A folder path cannot be read as a package, so it too is an open failure.
  file = DecryptPackageFile(dir.Path(), PACKAGE_KEY_BYTE, CONTAINER_CHECK_BYTE);
  EXPECT_EQ(file.Code, AES_DEC_OPEN_FAILED);
}

TEST(PackageFile, AFileLargerThanAnyPackageIsRefusedUnread) {
  ScratchDir dir;
  WriteFile(dir / "big.sfw", {});
  // Sparse, so no 16 MiB is written; one byte over MAX_PACKAGE_FILE is refused before reading, and
  // the message gives that size, 16777217.
  std::filesystem::resize_file(dir / "big.sfw", MAX_PACKAGE_FILE + 1);
  PackageFile file = DecryptPackageFile(dir / "big.sfw", PACKAGE_KEY_BYTE, CONTAINER_CHECK_BYTE);
  EXPECT_EQ(file.Code, AES_DEC_OPEN_FAILED);
  EXPECT_EQ(file.Error, "Cannot read file " + dir / "big.sfw" +
                            ": 16777217 bytes is too large for a firmware package (at most 16 MiB)");
  // At the limit the file is read (and here found to be no container).
  std::filesystem::resize_file(dir / "big.sfw", MAX_PACKAGE_FILE);
  // Exactly at the limit, the all-zero file is read and fails only at the header check.
  file = DecryptPackageFile(dir / "big.sfw", PACKAGE_KEY_BYTE, CONTAINER_CHECK_BYTE);
  EXPECT_EQ(file.Code, AES_DEC_BAD_HEADER);
}

// --- Boot-loader payloads ---

// Hands out 0xA0, 0xA1, ... and counts the calls.
struct CountingRandom {
  int calls = 0;
  // The returned function holds this, so the CountingRandom must outlive it.
  BootRandom Fn() {
    return [this] { return static_cast<std::uint8_t>(0xA0 + calls++); };
  }
};

// key[i] = 0x11 * i + 7 kept to a byte: 0x07, 0x18, ..., and i = 15 gives 262, stored as 0x06.
BootLine Key() {
  BootLine key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x11 * i + 7);
  return key;
}

TEST(BootPayload, KeyExchangeAgreesOnSentXorReply) {
  CountingRandom random;
  const BootLine sent = KeyExchangePayload(random.Fn());
  // The counts in these tests each add up to 22 bytes per line: 22 draws here, 3 + 19 for an
  // erase, and 5 + data + fill for a write.
  EXPECT_EQ(random.calls, 22);
  EXPECT_EQ(sent[0], 0xA0);
  // The 22nd draw is 0xA0 + 21 = 0xB5.
  EXPECT_EQ(sent[21], 0xB5);
  const BootLine reply = Key();
  const BootLine key = SessionKeyFrom(sent, reply);
  // The session key is sent XOR reply, byte by byte.
  for (std::size_t i = 0; i < key.size(); ++i) EXPECT_EQ(key[i] ^ sent[i], reply[i]) << i;
}

TEST(BootPayload, EraseCarriesMarkAndBytesThenRandomFill) {
  const FirmwarePackage p = ParsePackage(SimplePackage());
  CountingRandom random;
  BootLine line = ErasePayload(p.Line(1), Key(), random.Fn());
  // Scramble with the same key gives back the plain layout compared below: the 0x0A mark, the
  // erase line's two bytes, then the fill.
  Scramble(line, Key());
  BootLine expected{0x0A, 0x00, 0x01};
  for (std::size_t i = 3; i < expected.size(); ++i)
    expected[i] = static_cast<std::uint8_t>(0xA0 + i - 3);
  EXPECT_EQ(line, expected);
  EXPECT_EQ(random.calls, 19);
}

// randomBytes is 22 - 5 - dataCount: 14 for 3 bytes, 1 for 16, none for 17.
struct WriteCase {
  const char* name;
  std::size_t dataCount;
  int randomBytes;  // filled from LL + 5 on
};

// Failure messages name the row, not its bytes.
void PrintTo(const WriteCase& row, std::ostream* os) { *os << row.name; }

class WritePayloadTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WritePayloadTest, CarriesTheRecordAndFillsFromItsChecksumOn) {
  const WriteCase& c = GetParam();
  // Data bytes 0x40, 0x41, ... at 0x1234, so each carried byte can be checked by its index.
  const std::string record = HexRecord(0x1234, 0, Counting(c.dataCount, 0x40));
  const FirmwarePackage p = ParsePackage("@3010SV3010\n" + record + "\n");
  ASSERT_FALSE(p.Fault()) << p.Fault()->Text();
  CountingRandom random;
  BootLine line = WritePayload(p.Line(1), Key(), random.Fn());
  EXPECT_EQ(random.calls, c.randomBytes);
  Scramble(line, Key());
  // 0x3A is ':'; the address follows high byte first, then type 0.
  EXPECT_EQ(line[0], 0x3A);
  EXPECT_EQ(line[1], c.dataCount);
  EXPECT_EQ(line[2], 0x12);
  EXPECT_EQ(line[3], 0x34);
  EXPECT_EQ(line[4], 0x00);
  const std::size_t carried = std::min<std::size_t>(c.dataCount, 17);
  for (std::size_t i = 0; i < carried; ++i) EXPECT_EQ(line[5 + i], 0x40 + i) << i;
  // The fill starts at LL + 5, where the checksum would stand, so the checksum itself is not
  // carried.
  for (int i = 0; i < c.randomBytes; ++i)
    EXPECT_EQ(line[c.dataCount + 5 + static_cast<std::size_t>(i)], 0xA0 + i) << i;
}

INSTANTIATE_TEST_SUITE_P(Table, WritePayloadTest,
                         ::testing::Values(WriteCase{"ll3", 3, 14}, WriteCase{"ll16", 16, 1},
                                           WriteCase{"ll17", 17, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// 20000 draws must all stay below 255 and include 254; at a chance of 1/255 per draw, missing 254
// every time would be about e^-78.
TEST(BootPayload, DefaultRandomStaysBelow255) {
  const BootRandom random = MakeBootRandom();
  bool high = false;
  for (int i = 0; i < 20000; ++i) {
    const std::uint8_t b = random();
    ASSERT_LT(b, 255);
    high = high || b == 254;
  }
  EXPECT_TRUE(high);
}

}  // namespace
}  // namespace servoprog::test
