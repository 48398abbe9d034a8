// Writing a parameter file to a servo and reading it back, across separate
// runs of servoprog against one simulated adapter: the servo ends up holding
// the file, and the dry run tells the same changes as `diff` beforehand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "params/ParamPages.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

using ::testing::HasSubstr;

ParamBlock ReadBlock(const std::filesystem::path& path) {
  const std::string bytes = Slurp(path);
  ParamBlock block{};
  EXPECT_EQ(bytes.size(), block.size()) << path;
  std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
  return block;
}

void WriteBlock(const std::filesystem::path& path, const ParamBlock& block) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
}

// The level times whose decoded seconds the time formula turns into one less.
const std::vector<std::uint8_t> LOSSY_TIMES = {83,  87,  91,  95,  99,  103, 107, 111,
                                               115, 119, 123, 166, 174, 182, 190, 198,
                                               206, 214, 222, 230, 238, 246};

class RoundTripCliTest : public ::testing::Test {
 protected:
  ProcessResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), SERVOPROG_BIN);
    return RunProcess(args, dir_.path());
  }
  ProcessResult OnServo(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--device", sim_.Device()});
    return Run(args);
  }
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  TempDir dir_;
  Simulator sim_{dir_.path()};
};

TEST_F(RoundTripCliTest, FileWithEveryLossyLevelTimeIsWrittenExactlyAndDryRunAgreesWithDiff) {
  ASSERT_TRUE(sim_.Listening()) << sim_.Err();
  ProcessResult first = OnServo({"read", "-o", Path("servo.svo")});
  ASSERT_EQ(first.status, 0) << first.err;
  ParamBlock servo = ReadBlock(Path("servo.svo"));

  for (std::size_t from = 0; from < LOSSY_TIMES.size(); from += 3) {
    SCOPED_TRACE("times from " + std::to_string(LOSSY_TIMES[from]));
    // The servo's own block with protection on and three lossy times, so
    // the file differs from the servo in those levels only.
    ParamBlock file = servo;
    file[PB_FLAGS] |= FLAG_OVERLOAD;
    for (std::size_t level = 0; level < 3; ++level) {
      const std::uint8_t time = LOSSY_TIMES[std::min(from + level, LOSSY_TIMES.size() - 1)];
      file[PB_LEVEL_1_PWM + 2 * level] = static_cast<std::uint8_t>(300 - time);
      file[PB_LEVEL_1_PWM + 2 * level + 1] = time;
    }
    WriteBlock(Path("file.svo"), file);

    ProcessResult diff =
        Run({"diff", Path("servo.svo"), Path("file.svo"), "--kind", "type3", "--json"});
    ASSERT_EQ(diff.status, 0) << diff.err;
    ProcessResult dry = OnServo({"write", "--dry-run", "--json", Path("file.svo")});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(nlohmann::json::parse(dry.out), nlohmann::json::parse(diff.out));
    EXPECT_FALSE(nlohmann::json::parse(diff.out)["changes"].empty());
    EXPECT_THAT(dry.err, ::testing::Not(HasSubstr("already holds")));

    ProcessResult write = OnServo({"write", Path("file.svo")});
    ASSERT_EQ(write.status, 0) << write.err;
    ProcessResult read = OnServo({"read", "-o", Path("servo.svo")});
    ASSERT_EQ(read.status, 0) << read.err;
    servo = ReadBlock(Path("servo.svo"));
    // Every byte, those the controls carry included.
    EXPECT_EQ(servo, file);

    // Now the servo holds the file: neither the dry run nor diff sees a change.
    ProcessResult again = OnServo({"write", "--dry-run", Path("file.svo")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.err, HasSubstr("the servo already holds these settings"));
    ProcessResult same = Run({"diff", Path("servo.svo"), Path("file.svo"), "--kind", "type3"});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "");
  }

  // Read and written back with nothing changed: the servo keeps its block.
  const ParamBlock held = servo;
  ProcessResult write = OnServo({"write", "--set", "angle=" + std::to_string(held[PB_ANGLE])});
  ASSERT_EQ(write.status, 0) << write.err;
  ProcessResult read = OnServo({"read", "-o", Path("servo.svo")});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(ReadBlock(Path("servo.svo")), held);
}

}  // namespace
}  // namespace servoprog::test
