// Every servo command's exit status for each way it can end, against the
// virtual adapter served by `servoprog simulate` in a second process. The
// exit status is what a script sees, so each outcome gets its own row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "params/ParamBlock.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Reports the command line sends, counted by the simulator from 1: attach
// (91), the identifying poll (8A), the block read after "Servo plug-in!"
// (CD CD); then the command's own: Read 8A CD CD, Write CD CD CB CB,
// Default 5A.
struct ExitCase {
  const char* name;
  std::vector<std::string> simulator;  // extra `simulate` options
  std::vector<std::string> command;    // after --device
  std::string stdinText;               // non-empty: run on a terminal and answer this
  int status;
  const char* outPart;  // in standard output, or "" for no check
  const char* errPart;  // in standard error, or "" for no check
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class ExitStatusTest : public ::testing::TestWithParam<ExitCase> {};

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TEST_P(ExitStatusTest, StatusAndMessage) {
  const ExitCase& c = GetParam();
  if (!c.stdinText.empty() && !ShellAndTerminalAvailable())
    GTEST_SKIP() << "answering on a terminal needs /bin/sh and script(1), which this system lacks";
  TempDir dir;
  Simulator sim(dir.path(), c.simulator);
  ASSERT_TRUE(sim.Listening()) << sim.Err();

  std::vector<std::string> args = {SERVOPROG_BIN, "--device", sim.Device()};
  args.insert(args.end(), c.command.begin(), c.command.end());
  ProcessResult r;
  if (c.stdinText.empty()) {
    r = RunProcess(args, dir.path());
  } else {
    // On a terminal, as a user answering the question.
    std::string line;
    for (const auto& a : args) line += Quote(a) + " ";
    r = RunProcess({"/bin/sh", "-c",
                    "printf '" + c.stdinText + "\\n' | script -qec " + Quote(line) + " /dev/null"},
                   dir.path());
  }
  EXPECT_EQ(r.status, c.status) << "out: " << r.out << "\nerr: " << r.err;
  if (*c.outPart) {
    EXPECT_THAT(r.out, HasSubstr(c.outPart));
  }
  if (*c.errPart) {
    EXPECT_THAT(r.err, HasSubstr(c.errPart));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatusTest,
    ::testing::Values(
        ExitCase{"InfoDone", {}, {"info"}, "", 0, "kind = type3", ""},
        ExitCase{"InfoNoServo", {"--kind", "none"}, {"--wait-ms", "400", "info"}, "", 3, "",
                 "no servo identified"},
        ExitCase{"InfoAdapterInOtherMode", {"--mode", "05"}, {"info", "--wait-ms", "400"}, "", 3,
                 "", "mode 0x05"},
        ExitCase{"ReadDone", {}, {"read"}, "", 0, "Success read parameter!", ""},
        ExitCase{"ReadBlockRefused", {"--refuse-at", "6"}, {"read"}, "", 1,
                 "Error 03:Can't read parameter!", ""},
        ExitCase{"ReadEmptyOutputName", {}, {"read", "-o", ""}, "", 2, "", "empty"},
        ExitCase{"WriteDone", {}, {"write", "--set", "angle=90"}, "", 0,
                 "Success write parameter!", ""},
        ExitCase{"WriteRefusedByServo", {"--refuse-at", "7"}, {"write", "--set", "angle=90"}, "",
                 1, "Error 06:Can't write parameter!", ""},
        ExitCase{"WriteReadBeforeMergeFails", {"--refuse-at", "5"}, {"write", "--set", "angle=90"},
                 "", 1, "Error 04:Can't read parameter!", ""},
        ExitCase{"WriteUnknownName", {}, {"--wait-ms", "300", "write", "--set", "bogus=1"}, "", 2,
                 "", "unknown parameter"},
        ExitCase{"WriteValueOutOfRange", {}, {"--wait-ms", "300", "write", "--set", "angle=999"},
                 "", 2, "", "angle"},
        ExitCase{"DefaultDone", {}, {"default", "--yes"}, "", 0, "Success to default!", ""},
        ExitCase{"DefaultRefusedByServo", {"--refuse-at", "5"}, {"default", "--yes"}, "", 1,
                 "Error! Can't set default!", ""},
        ExitCase{"DefaultAnsweredNo", {}, {"default"}, "n", 1, "Cancelled", ""},
        ExitCase{"DefaultAnsweredYes", {}, {"default"}, "y", 0, "Success to default!", ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Arguments are checked before the first report: with no adapter anywhere, a
// bad setting is a usage error at once, not a wait that ends in "no adapter".
TEST(ArgumentCheckTest, BadSettingsAreRefusedBeforeTheAdapterIsLookedFor) {
  TempDir dir;
  const std::string nobody = SocketUriIn(dir.path(), "nobody.sock");
  for (const char* setting : {"bogus=1", "angle=999", "angle", "=5", "level1_time=99"}) {
    ProcessResult r = RunProcess(
        {SERVOPROG_BIN, "--device", nobody, "--wait-ms", "60000", "write", "--set", setting},
        dir.path(), std::chrono::seconds(20));
    EXPECT_EQ(r.status, 2) << setting << ": " << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("no adapter"))) << setting;
  }
  // A setting that is valid for some servo passes the early check.
  ProcessResult late = RunProcess(
      {SERVOPROG_BIN, "write", "--set", "level1_time=2", "--device", nobody, "--wait-ms", "300"},
      dir.path());
  EXPECT_EQ(late.status, 3) << late.err;
}

// Names are single-byte text: bytes above 0x7F are Latin-1, and control
// characters are never sent raw to a terminal.
TEST(ServoNameTest, EightBitAndControlBytesInTheName) {
  TempDir dir;
  Simulator sim(dir.path(), {"--name", "\xE9t\xE9\x1B]0;X"});
  ASSERT_TRUE(sim.Listening()) << sim.Err();
  const std::string device = sim.Device();

  ProcessResult json = RunProcess({SERVOPROG_BIN, "--device", device, "info", "--json"}, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["name"], "\xC3\xA9t\xC3\xA9\x1B]0;X");

  ProcessResult plain = RunProcess({SERVOPROG_BIN, "--device", device, "info"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.out, HasSubstr("name = \xC3\xA9t\xC3\xA9\\x1B]0;X"));
  EXPECT_EQ(plain.out.find('\x1B'), std::string::npos);
}

}  // namespace
}  // namespace servoprog::test
