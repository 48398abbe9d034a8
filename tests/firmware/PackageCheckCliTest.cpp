// servoprog package check: the package decrypted in memory, validated whole,
// summarised; a fault is named with its line and the exit status is 1.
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

class PackageCheckCli : public ::testing::Test {
 protected:
  std::string Package(const std::string& text, std::uint8_t keyByte = PACKAGE_KEY_BYTE) {
    const std::string path = dir / "p.sfw";
    WriteFile(path, OsslContainer(Bytes(16, keyByte), CONTAINER_CHECK_BYTE,
                                  Bytes(text.begin(), text.end())));
    return path;
  }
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
  const std::string text = "@4020 SV4020\r\n$0001\r\n$0002\r\n" +
                           HexRecord(0x0100, 0, Counting(16)) + "\r\n" +
                           HexRecord(0x0110, 0, Counting(17)) + "\r\n" +
                           HexRecord(0, 0x04, {0, 0}) + "\r\n:00000001FF\r\n";
  const ProcessResult r = Check(Package(text));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "model = 40 20\nmodel_name = SV4020\nerase_lines = 2\ndata_lines = 2\n"
            "skipped_lines = 3\ndata_bytes = 33\naddress_range = 0x0100-0x0120\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST_F(PackageCheckCli, TheKeyByteSettingDecrypts) {
  const std::string path = Package(SimplePackage(), 0x11);
  EXPECT_EQ(Check(path).status, 1);
  EXPECT_EQ(Check(path, {"--key-byte", "11"}).status, 0);
}

struct CheckFailure {
  const char* name;
  std::string text;  // empty: the file is missing
  int status;
  const char* message;
};

// Failure messages name the row, not its bytes.
void PrintTo(const CheckFailure& row, std::ostream* os) { *os << row.name; }

class PackageCheckFailure : public PackageCheckCli,
                            public ::testing::WithParamInterface<CheckFailure> {};

TEST_P(PackageCheckFailure, NamesTheFaultWithItsStatus) {
  const CheckFailure& c = GetParam();
  const std::string path = c.text.empty() ? dir / "missing.sfw" : Package(c.text);
  const ProcessResult r = Check(path, std::string(c.name) == "wrong_key"
                                          ? std::vector<std::string>{"--key-byte", "5B"}
                                          : std::vector<std::string>{});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(c.message));
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PackageCheckFailure,
    ::testing::Values(
        CheckFailure{"bad_checksum",
                     "@3010SV3010\n$0001\n" + HexRecord(0, 0, Counting(16), 1) + "\n", 1,
                     "Error: package line 2: the record's checksum is 0x"},
        CheckFailure{"no_header", "SV3010\n" + HexRecord(0, 0, Counting(16)) + "\n", 1,
                     "Error: package line 0: the header line holds no \"@\""},
        CheckFailure{"empty", "\n", 1, "Error: package line 0: the header line"},
        CheckFailure{"wrong_key", SimplePackage(), 1, "Error: header check failed"},
        CheckFailure{"missing", "", 2, "missing.sfw"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace servoprog::test
