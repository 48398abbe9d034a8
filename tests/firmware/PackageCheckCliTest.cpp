// servoprog package check: the package decrypted in memory, validated whole,
// summarised; a fault is a bad input file: exit 2, its line named, in the
// words `flash` uses for the same file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ContainerHelpers.h"
#include "PackageText.h"
#include "firmware/XAes.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

using ::testing::HasSubstr;

// Each test gets its own scratch folder for packages and a separate folder for the process's
// captured output, so counting the scratch folder's entries sees only the files the test made.
class PackageCheckCli : public ::testing::Test {
 protected:
  // Writes the text as a container under a 16-byte key of keyByte repeated and the default check
  // byte, always to the same p.sfw, so a second call replaces the first package; a keyByte other
  // than PACKAGE_KEY_BYTE needs a matching --key-byte to open.
  std::string Package(const std::string& text, std::uint8_t keyByte = PACKAGE_KEY_BYTE) {
    const std::string path = dir / "p.sfw";
    WriteFile(path, OsslContainer(Bytes(16, keyByte), CONTAINER_CHECK_BYTE,
                                  Bytes(text.begin(), text.end())));
    return path;
  }
  // The options go before the "package" word, so they act as global options, e.g. {"--key-byte",
  // "11"} gives servoprog --key-byte 11 package check path.
  ProcessResult Check(const std::string& path, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {SERVOPROG_BIN};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"package", "check", path});
    return RunProcess(args, logs.path());
  }

  ScratchDir dir;
  TempDir logs;
};

TEST_F(PackageCheckCli, SummarisesAGoodPackageAndWritesNothing) {
  // Seven lines: the header, two erase lines, records of 16 bytes at 0x0100 and 17 at 0x0110, a
  // type 0x04 record and the end record. The header, the type 0x04 record and the end record make
  // the three skipped lines, 16 + 17 = 33 bytes, and 0x0110 + 17 - 1 = 0x0120 is the last byte
  // written, since the range is printed inclusive.
  const std::string text = "@4020 SV4020\r\n$0001\r\n$0002\r\n" +
                           HexRecord(0x0100, 0, Counting(16)) + "\r\n" +
                           HexRecord(0x0110, 0, Counting(17)) + "\r\n" +
                           HexRecord(0, 0x04, {0, 0}) + "\r\n:00000001FF\r\n";
  const ProcessResult r = Check(Package(text));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "model = 40 20\nmodel_name = SV4020\nerase_lines = 2\ndata_lines = 2\n"
            "skipped_lines = 3\ndata_bytes = 33\naddress_range = 0x0100-0x0120\n");
  // Only p.sfw remains: checking decrypts in memory and leaves no plaintext beside the package.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST_F(PackageCheckCli, WarnsAboutOverlapsAndExtendedAddressesAndCountsDistinctBytes) {
  // The 0x0108 record rewrites 0x0108-0x010F of the first, so 0x0100-0x0117 holds 24 distinct
  // bytes; the 0xFFF8 record fills 0xFFF8-0xFFFF and wraps onto 0x0000-0x0007, adding 16 more for
  // 40 and stretching the range to 0x0000-0xFFFF.
  const std::string text = "@4020SV4020\n" + HexRecord(0x0100, 0, Counting(16)) + "\n" +
                           HexRecord(0x0108, 0, Counting(16)) + "\n" +
                           HexRecord(0, 0x02, {0x10, 0}) + "\n" +
                           HexRecord(0xFFF8, 0, Counting(16)) + "\n:00000001FF\n";
  const std::string path = Package(text);
  const ProcessResult r = Check(path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "model = 40 20\nmodel_name = SV4020\nerase_lines = 0\ndata_lines = 3\n"
            "skipped_lines = 3\ndata_bytes = 40\naddress_range = 0x0000-0xFFFF\n");
  EXPECT_EQ(r.err,
            "servoprog: warning: package " + path +
                ", line 3: the data record at 0x0108 writes bytes an earlier record writes too\n"
                "servoprog: warning: package " + path +
                ", line 5: the data record at 0xFFF8 runs past 0xFFFF; its last 8 bytes wrap to "
                "0x0000\n"
                "servoprog: warning: package " + path +
                ", line 4: the extended-address record (type 0x02) is skipped: data records are "
                "written at their 16-bit addresses\n");
}

TEST_F(PackageCheckCli, TheKeyByteSettingDecrypts) {
  // The package is keyed with 0x11, so the default key fails as a bad input file (status 2), and
  // "11" is taken as the hex byte 0x11.
  const std::string path = Package(SimplePackage(), 0x11);
  EXPECT_EQ(Check(path).status, 2);
  EXPECT_EQ(Check(path, {"--key-byte", "11"}).status, 0);
}

struct CheckFailure {
  const char* name;
  std::string text;  // empty: the file is missing
  std::vector<std::string> options;
  const char* message;  // after the package's path
};

// Failure messages name the row, not its bytes.
void PrintTo(const CheckFailure& row, std::ostream* os) { *os << row.name; }

class PackageCheckFailure : public PackageCheckCli,
                            public ::testing::WithParamInterface<CheckFailure> {};

TEST_P(PackageCheckFailure, IsABadInputFileInTheWordsFlashUses) {
  const CheckFailure& c = GetParam();
  // An empty text writes no file, so the path names a file that does not exist.
  const std::string path = c.text.empty() ? dir / "missing.sfw" : Package(c.text);
  const ProcessResult r = Check(path, c.options);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  // The message must follow the path directly, so each row's message starts where the path ends:
  // ", line N", ": " or " ends"; the missing row's empty message only requires the path itself.
  EXPECT_THAT(r.err, HasSubstr(path + c.message));
  EXPECT_THAT(r.err, ::testing::StartsWith("servoprog: "));
  // A failed check prints no summary at all.
  EXPECT_EQ(r.out, "");

  // The same file given to flash: the same status and the same words, before
  // the adapter is touched.
  std::vector<std::string> args = {SERVOPROG_BIN, "--device", "sim"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {"flash", path});
  // Flash runs on the simulated device with the same options and file; since its whole standard
  // error must equal check's, both commands must word, order and end the fault text identically.
  const ProcessResult flash = RunProcess(args, logs.path());
  EXPECT_EQ(flash.status, r.status);
  EXPECT_EQ(flash.err, r.err);
  EXPECT_EQ(flash.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageCheckFailure,
    ::testing::Values(
        // Lines count from 1: the record is the file's third line.
        CheckFailure{"bad_checksum",
                     "@3010SV3010\n$0001\n" + HexRecord(0, 0, Counting(16), 1) + "\n", {},
                     ", line 3: the record's checksum is 0x"},
        CheckFailure{"no_header", "SV3010\n" + HexRecord(0, 0, Counting(16)) + "\n", {},
                     ", line 1: the header line holds no \"@\""},
        CheckFailure{"empty", "\n", {}, ", line 1: the header line"},
        CheckFailure{"no_data_record", "@3010SV3010\n$0001\n", {},
                     " ends without a data record\n"},
        CheckFailure{"wrong_key", SimplePackage(), {"--key-byte", "5B"},
                     ": wrong key or not a package"},
        CheckFailure{"missing", "", {}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace servoprog::test
