// servoprog flash: the update run driven from the command line, against the
// in-process virtual adapter and against `servoprog simulate` in another
// process, whose servo keeps its new firmware for the next command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/PackageText.h"
#include "firmware/XAes.h"
#include "support/Process.h"
#include "support/SealedPackage.h"

namespace servoprog::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class FlashCli : public ::testing::Test {
 protected:
  // The package text sealed with the default key and check byte.
  std::string Package(const std::string& text, const std::string& name = "p.sfw") {
    std::string path = SealPackage(dir.path(), text, name);
    EXPECT_FALSE(path.empty());
    return path;
  }
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), SERVOPROG_BIN);
    return RunProcess(args, dir.path());
  }

  TempDir dir;
};

TEST_F(FlashCli, FlashesTheIdentifiedServoWithTheLogOnStandardOutput) {
  const ProcessResult r = Run({"--device", "sim", "flash", Package(SimplePackage("@3010SV 3010", 64))});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Info:USB Servo Adapter V1.2\nAdapter plug-in!\nServo plug-in!\nBoot Version:V1.3\n"
            "Update....Don't Remove device!\nSuccess Update!\n");
  // Standard error is no terminal here: no progress bar.
  EXPECT_EQ(r.err, "");
}

TEST_F(FlashCli, AnUnidentifiedServoIsAskedAboutAndOnlyYesFlashesIt) {
  Simulator sim(dir.path(), {"--boot-only"});
  ASSERT_TRUE(sim.Listening()) << sim.Err();
  const std::string package = Package(SimplePackage());

  // No terminal and no --yes answers No: nothing is erased, exit 1.
  ProcessResult no = Run({"--device", sim.Device(), "--wait-ms", "300", "flash", package});
  EXPECT_EQ(no.status, 1) << no.out << no.err;
  EXPECT_THAT(no.out, HasSubstr("Boot Version:V1.3\nError 1032:Firmware upgrade is terminated.\n"));
  EXPECT_THAT(no.err, HasSubstr("suitable for module [ SV3010 ]"));
  EXPECT_THAT(no.err, HasSubstr("answered No"));

  ProcessResult yes =
      Run({"--device", sim.Device(), "--wait-ms", "300", "flash", package, "--yes"});
  ASSERT_EQ(yes.status, 0) << yes.out << yes.err;
  EXPECT_THAT(yes.out, HasSubstr("Update....Don't Remove device!\nSuccess Update!\n"));
  EXPECT_THAT(yes.err, HasSubstr("No servo identified"));

  // The servo's application runs again, with its new firmware.
  ProcessResult info = Run({"--device", sim.Device(), "--wait-ms", "2000", "info"});
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_THAT(info.out, HasSubstr("firmware = V01130B"));
}

struct FlashRefusal {
  const char* name;
  std::string package;  // empty: the file is missing
  std::vector<std::string> options;
  int status;
  const char* message;
};

// Failure messages name the row, not its bytes.
void PrintTo(const FlashRefusal& row, std::ostream* os) { *os << row.name; }

class FlashRefused : public FlashCli, public ::testing::WithParamInterface<FlashRefusal> {};

TEST_P(FlashRefused, BeforeTheAdapterIsTouched) {
  const FlashRefusal& c = GetParam();
  const std::string path = c.package.empty() ? (dir.path() / "missing.sfw").string()
                                             : Package(c.package);
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"flash", path});
  const ProcessResult r = Run(args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(c.message));
  EXPECT_THAT(r.out, Not(HasSubstr("Boot Version")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlashRefused,
    ::testing::Values(
        FlashRefusal{"missing_file", "", {"--device", "sim"}, 2, "missing.sfw"},
        FlashRefusal{"wrong_key", SimplePackage(), {"--device", "sim", "--key-byte", "11"}, 2,
                     "wrong key"},
        FlashRefusal{"damaged_record",
                     "@3010SV3010\n$0001\n" + HexRecord(0, 0, Counting(16), 1) + "\n",
                     {"--device", "sim"}, 2, "line 2: the record's checksum"},
        FlashRefusal{"no_adapter", SimplePackage(), {"--device", "unix:/nonexistent/a.sock",
                     "--wait-ms", "200"}, 3, "no adapter ready"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(FlashCli, AnAdapterLostMidRunFailsThatLineWithExitOne) {
  // Reports: settings, identify, two block chunks, boot entry, key, the
  // erase of line 1; the adapter is gone at the record of line 2.
  Simulator sim(dir.path(), {"--remove-at", "8"});
  ASSERT_TRUE(sim.Listening()) << sim.Err();
  const ProcessResult r = Run({"--device", sim.Device(), "flash", Package(SimplePackage())});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Update....Don't Remove device!\nError Update-02 Write error.\n"
                               "-->0x00 at 2 line\nError Update,please check connect.\n"));
}

TEST_F(FlashCli, AWrongModelFailsWithItsLineAndExitOne) {
  const ProcessResult r = Run({"--device", "sim", "flash", Package(SimplePackage("@4020SV4020"))});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("Boot Version:V1.3\nError 1030:Firmware is incorrect.\n"));
}

}  // namespace
}  // namespace servoprog::test
