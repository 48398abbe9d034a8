// `servoprog simulate`: every fault switch takes effect in every mode of the
// simulator, and a switch that means nothing in a mode is refused rather
// than dropped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Process.h"

namespace servoprog::test {
namespace {

using ::testing::HasSubstr;

struct FaultCase {
  const char* name;
  std::vector<std::string> mode;  // options of the simulator's mode
  std::vector<std::string> fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class SimulateFault : public ::testing::TestWithParam<FaultCase> {};

// The fifth report is the first block read of `read` (attach, poll, then the
// two reads shown at plug-in, then the command's own): with the fault there,
// the read fails; without it, the same read succeeds in every mode.
TEST_P(SimulateFault, TheFifthReportFailsTheRead) {
  const FaultCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1), 0);
  for (const bool withFault : {false, true}) {
    SCOPED_TRACE(withFault ? "with the fault" : "without it");
    std::vector<std::string> options = c.mode;
    if (withFault) options.insert(options.end(), c.fault.begin(), c.fault.end());
    Simulator sim(dir.path(), options);
    ASSERT_TRUE(sim.Listening()) << sim.Err();
    const ProcessResult r = RunProcess(
        {SERVOPROG_BIN, "--device", sim.Device(), "--timeout-ms", "300", "--wait-ms", "3000", "read"},
        dir.path());
    if (withFault) {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_THAT(r.out, HasSubstr("Servo plug-in!\nError 02:Please check connect of module!\n"));
    } else {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_THAT(r.out, HasSubstr("Success read parameter!\n"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryModeEverySwitch, SimulateFault,
    ::testing::Values(FaultCase{"OneServoRefuse", {}, {"--refuse-at", "5"}},
                      FaultCase{"OneServoSilent", {}, {"--silent-at", "5"}},
                      FaultCase{"OneServoRemove", {}, {"--remove-at", "5"}},
                      FaultCase{"BatchRefuse", {"--batch", "2"}, {"--refuse-at", "5"}},
                      FaultCase{"BatchSilent", {"--batch", "2"}, {"--silent-at", "5"}},
                      FaultCase{"BatchRemove", {"--batch", "2"}, {"--remove-at", "5"}},
                      FaultCase{"BatchWithItsOwnSwitchesRefuse",
                                {"--batch", "2", "--refuse-writes-of", "2", "--ignore-writes-of", "1"},
                                {"--refuse-at", "5"}}),
    [](const ::testing::TestParamInfo<FaultCase>& each) { return std::string(each.param.name); });

struct RefusedCase {
  const char* name;
  std::vector<std::string> options;
  const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class SimulateRefused : public ::testing::TestWithParam<RefusedCase> {};

// Switches that only qualify another (the bench's without a bench, or naming
// a servo the bench never holds; a delay without its report) would do
// nothing: refused at once, before the socket is made.
TEST_P(SimulateRefused, WithAMessageAndTheUsageStatus) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = {SERVOPROG_BIN, "simulate", "--listen",
                                   SocketUriIn(dir.path(), "s.sock")};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ProcessResult r = RunProcess(args, dir.path(), std::chrono::seconds(5));
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr(c.message));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "s.sock"));
}

INSTANTIATE_TEST_SUITE_P(
    BenchSwitches, SimulateRefused,
    ::testing::Values(
        RefusedCase{"RefuseWritesWithoutBatch", {"--refuse-writes-of", "1"}, "requires --batch"},
        RefusedCase{"IgnoreWritesWithoutBatch", {"--ignore-writes-of", "1"}, "requires --batch"},
        RefusedCase{"SwapWithoutBatch", {"--swap-ms", "10"}, "requires --batch"},
        RefusedCase{"SlowByWithoutWhere", {"--slow-ms", "10"}, "requires --slow-at"},
        RefusedCase{"NoSuchServoInTheBatch",
                    {"--batch", "2", "--refuse-writes-of", "3"},
                    "no such servo in a batch of 2"}),
    [](const ::testing::TestParamInfo<RefusedCase>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace servoprog::test
