// `servoprog devices` against `servoprog simulate` over a real Unix socket:
// two processes, as a user would run them; and the exit statuses of devices.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Process.h"

namespace servoprog::test {
namespace {

namespace fs = std::filesystem;

std::string File(const TempDir& dir, const std::string& name) {
  return (dir.path() / name).string();
}

ProcessResult RunServoprog(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all{SERVOPROG_BIN};
  all.insert(all.end(), args.begin(), args.end());
  return RunProcess(all, dir.path());
}

TEST(DevicesCliTest, ListsTheAdapterThatSimulateServesAndSimulateStopsCleanly) {
  TempDir dir;
  const std::string sock = File(dir, "a.sock");
  Background simulator(
      {SERVOPROG_BIN, "simulate", "--listen", "unix:" + sock, "--product", "Rig Adapter 9"},
      dir.path(), "sim");
  ASSERT_TRUE(simulator.Started());
  // Bounded wait for the listening socket (not a measurement).
  ASSERT_TRUE(WaitForPath(sock)) << simulator.Err();

  // A generous hello time-out: a loaded machine may be slow to start the
  // simulator's side of the conversation.
  ProcessResult run =
      RunServoprog(dir, {"--device", "unix:" + sock, "--timeout-ms", "5000", "devices"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("unix:" + sock), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("0471:13AA"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Rig Adapter 9"), std::string::npos) << run.out;

  EXPECT_EQ(simulator.Stop(), 0);
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_NE(simulator.Err().find("listening on unix:" + sock), std::string::npos);
}

struct ExitCase {
  const char* name;
  std::vector<std::string> args;  // "@" is replaced by the temporary directory
  int status;
  std::string errPart;
};

class DevicesExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(DevicesExitTest, ExitStatusAndMessage) {
  TempDir dir;
  std::vector<std::string> args = GetParam().args;
  for (auto& a : args)
    if (auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, File(dir, ""));
  ProcessResult run = RunServoprog(dir, args);
  EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
  EXPECT_NE(run.err.find(GetParam().errPart), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DevicesExitTest,
    ::testing::Values(
        ExitCase{"InProcessAdapter", {"--device", "sim", "devices"}, 0, ""},
        ExitCase{
            "NobodyListening", {"--device", "unix:@none.sock", "devices"}, 3, "No adapter found"},
        ExitCase{"UnknownSource", {"--device", "usb", "devices"}, 2, "unknown device source"},
        ExitCase{"RemoteHost", {"--device", "tcp:192.168.1.5:4000", "devices"}, 2, "loopback"},
        ExitCase{
            "SimulateOnRemoteHost", {"simulate", "--listen", "tcp:10.1.1.1:4000"}, 2, "loopback"},
        ExitCase{"SimulateBadKind",
                 {"simulate", "--listen", "unix:@s.sock", "--kind", "type5"},
                 2,
                 "--kind"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace servoprog::test
