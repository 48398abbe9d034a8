// servoprog read and write against servoprog simulate over a Unix socket: two
// processes speaking the report protocol, as with an emulator or a real rig.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "params/ParamPages.h"
#include "support/Process.h"
#include "support/Terminal.h"

namespace servoprog::test {
namespace {

using ::testing::HasSubstr;

// Reads a saved parameter file into a ParamBlock. A size mismatch is recorded as a test failure
// but the test goes on: at most the block's size is copied and any bytes past the end of a short
// file stay zero. For example, a file one byte short leaves the last block byte at 0.
ParamBlock ReadFile(const std::filesystem::path& path) {
  std::string bytes = Slurp(path);
  ParamBlock block{};
  EXPECT_EQ(bytes.size(), block.size()) << path;
  std::copy_n(bytes.begin(), std::min(bytes.size(), block.size()), block.begin());
  return block;
}

TEST(ServoCliTest, ReadThenWriteASettingReachesTheServo) {
  TempDir dir;
  const std::string socket = (dir.path() / "adapter.sock").string();
  // The simulator runs in the background as a second servoprog process, listening on a socket
  // inside the temporary folder. The mode, product, name and date flags set what it reports. Later
  // lines expect the product on the Info line, and the name given as AB*CD printed with a space in
  // place of the star.
  Background sim({SERVOPROG_BIN, "simulate", "--listen", "unix:" + socket, "--mode", "00",
                  "--product", "Rig Adapter V1.2", "--name", "AB*CD", "--date", "2020/5/1"},
                 dir.path(), "sim");
  ASSERT_TRUE(sim.Started());
  // Connecting before the socket file exists would fail, so the test waits for the path first. On
  // a timeout, the simulator's standard error explains why.
  ASSERT_TRUE(WaitForPath(socket)) << sim.Err();
  const std::string device = "unix:" + socket;

  ProcessResult before = RunProcess(
      {SERVOPROG_BIN, "--device", device, "read", "-o", (dir.path() / "before.svo").string()},
      dir.path());
  ASSERT_EQ(before.status, 0) << before.out << before.err;
  // Only this first run after the simulator starts prints "Initial read parameter!". The write
  // below expects its output without that line.
  EXPECT_THAT(before.out, HasSubstr("Initial read parameter!\nInfo:Rig Adapter V1.2\n"
                                    "Adapter plug-in!\nServo plug-in!\nSuccess read parameter!\n"));
  EXPECT_THAT(before.out, HasSubstr("name = AB CD"));
  EXPECT_THAT(before.out, HasSubstr("production_date = 2020/5/1"));
  ParamBlock original = ReadFile(dir.path() / "before.svo");

  // Only the angle is set here, so every other byte the servo holds comes from the merge described
  // further down.
  ProcessResult write =
      RunProcess({SERVOPROG_BIN, "--device", device, "write", "--set", "angle=120"}, dir.path());
  ASSERT_EQ(write.status, 0) << write.out << write.err;
  // The adapter is already in its working mode from the first run.
  EXPECT_EQ(write.out,
            "Info:Rig Adapter V1.2\nAdapter plug-in!\nServo plug-in!\nSuccess write parameter!\n");

  // With --json, standard output carries only the document, so progress lines such as "Success
  // read parameter!" are expected on standard error instead.
  ProcessResult after = RunProcess({SERVOPROG_BIN, "--device", device, "read", "--json", "-o",
                                    (dir.path() / "after.svo").string()},
                                   dir.path());
  ASSERT_EQ(after.status, 0) << after.err;
  auto doc = nlohmann::json::parse(after.out);  // only the document on standard output
  EXPECT_EQ(doc["kind"], "type3");
  EXPECT_EQ(doc["parameters"]["angle"], 120);
  EXPECT_THAT(after.err, HasSubstr("Success read parameter!"));

  // The servo holds its old block with the controls merged in, angle changed.
  ParamPages pages;
  // Models what write does: load the old block into the controls, move one control, and collect
  // all controls back into a copy of the old block. Bytes no control carries keep their old
  // values.
  pages.ShowParameters(original);
  pages.rztrAngle.SetPosition(120);
  ParamBlock expected = original;
  pages.CollectParameters(expected);
  ParamBlock servo = ReadFile(dir.path() / "after.svo");
  EXPECT_EQ(servo, expected);
  // The test expects the new angle 120 in both byte 4 and byte 5 of the block the servo returns.
  EXPECT_EQ(servo[4], 120);
  EXPECT_EQ(servo[5], 120);

  // Writing the first file back goes through the controls: its values, merged
  // into the block the servo holds now.
  ProcessResult restore = RunProcess(
      {SERVOPROG_BIN, "--device", device, "write", (dir.path() / "before.svo").string()},
      dir.path());
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_THAT(restore.out, HasSubstr("Success write parameter!\n"));
  ProcessResult last = RunProcess({SERVOPROG_BIN, "--device", device, "read", "-o",
                                   (dir.path() / "last.svo").string()},
                                  dir.path());
  ASSERT_EQ(last.status, 0) << last.err;
  // The controls are loaded from the first file but collected into the block the servo held after
  // the change (`servo`), not into `original`. The expected block therefore mixes the file's
  // control values with the servo's current bytes.
  ParamPages fromFile;
  fromFile.ShowParameters(original);
  ParamBlock restored = servo;
  fromFile.CollectParameters(restored);
  EXPECT_EQ(ReadFile(dir.path() / "last.svo"), restored);
  // Byte 4 carries the angle, so the restore must bring back the value from before the change.
  EXPECT_EQ(restored[4], original[4]);

  // Stop returns the simulator's exit status. The test also expects the simulator to remove its
  // socket file when it ends.
  EXPECT_EQ(sim.Stop(), 0) << sim.Err();
  EXPECT_FALSE(std::filesystem::exists(socket));
}

// read prints the window's texts, --raw the positions, --json both; a
// setting in the window's units reaches the nearest position and says so.
TEST(ServoCliTest, ReadShowsTheWindowsUnitsAndWriteTakesThem) {
  TempDir dir;
  const std::string socket = (dir.path() / "adapter.sock").string();
  // No product or name flags here: only the parameter values matter in this test.
  Background sim({SERVOPROG_BIN, "simulate", "--listen", "unix:" + socket}, dir.path(), "sim");
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(WaitForPath(socket)) << sim.Err();
  const std::string device = "unix:" + socket;

  // pwm_power is given in the window's units with a percent sign, and sensitivity by its text in
  // lower case. Read shows that text as "Midium", so the name is matched without regard to case.
  ProcessResult write = RunProcess(
      {SERVOPROG_BIN, "--device", device, "write", "--set", "pwm_power=78.3%", "--set",
       "sensitivity=midium"},
      dir.path());
  ASSERT_EQ(write.status, 0) << write.out << write.err;
  // 78.3% is not an exact position. The nearest one, 200, is shown as 78.4 %, and the rounding is
  // reported on standard error while the write still succeeds.
  EXPECT_EQ(write.err, "pwm_power: 78.3% taken as 78.4 % (position 200)\n");

  ProcessResult shown = RunProcess({SERVOPROG_BIN, "--device", device, "read"}, dir.path());
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("\npwm_power = 78.4 %\nsensitivity = Midium\n"));

  ProcessResult raw = RunProcess({SERVOPROG_BIN, "--device", device, "read", "--raw"}, dir.path());
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_THAT(raw.out, HasSubstr("\npwm_power = 200\nsensitivity = 2\n"));

  ProcessResult json =
      RunProcess({SERVOPROG_BIN, "--device", device, "read", "--json"}, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["parameters"]["pwm_power"], 200);
  EXPECT_EQ(doc["shown"]["pwm_power"], "78.4 %");
  // Every parameter has a shown text, so both objects hold the same number of keys.
  EXPECT_EQ(doc["shown"].size(), doc["parameters"].size());

  ProcessResult misspelt = RunProcess(
      {SERVOPROG_BIN, "--device", device, "write", "--set", "sensitivty=1"}, dir.path());
  // Status 2 marks a usage error. The unknown name stops the write and a close spelling is
  // suggested.
  EXPECT_EQ(misspelt.status, 2);
  EXPECT_THAT(misspelt.err, HasSubstr("did you mean \"sensitivity\"?"));
}

// "reed" is close enough to "read" to get a suggestion. "bogus" is too far from every command, so
// it gets the error alone. Both end with status 2.
TEST(ServoCliTest, AMisspeltCommandGetsASuggestion) {
  TempDir dir;
  ProcessResult run = RunProcess({SERVOPROG_BIN, "--device", "sim", "reed"}, dir.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("unknown command 'reed' (did you mean 'read'?)"));
  ProcessResult far = RunProcess({SERVOPROG_BIN, "--device", "sim", "bogus"}, dir.path());
  EXPECT_EQ(far.status, 2);
  EXPECT_THAT(far.err, ::testing::Not(HasSubstr("did you mean")));
}

// On a terminal a wait longer than a second says what it waits for, and the
// line is erased before the next message; without a terminal nothing is said.
TEST(ServoCliTest, ALongWaitSaysWhatItWaitsForOnATerminal) {
  TempDir dir;
  const std::string missing = "unix:" + (dir.path() / "nobody.sock").string();
  // TerminalProcess gives the program a terminal as its output. The 1600 ms wait on a socket
  // nobody listens on passes the one-second mark before failing with status 3.
  TerminalProcess adapter({SERVOPROG_BIN, "--device", missing, "--wait-ms", "1600", "info"});
  ASSERT_TRUE(adapter.Started());
  EXPECT_EQ(adapter.Finish(), 3);
  // (The terminal helper drops carriage returns.)
  EXPECT_THAT(adapter.Output(),
              HasSubstr("waiting for the adapter\u2026\033[2KError: no adapter ready"));

  // The simulated device named "sim" answers within the second, so no waiting line appears even on
  // a terminal.
  TerminalProcess servo({SERVOPROG_BIN, "--device", "sim", "--wait-ms", "1600", "read"});
  ASSERT_TRUE(servo.Started());
  EXPECT_EQ(servo.Finish(), 0);
  EXPECT_THAT(servo.Output(), ::testing::Not(HasSubstr("waiting")));

  // The same failing wait with output to a pipe: same status 3, but no waiting line.
  ProcessResult piped =
      RunProcess({SERVOPROG_BIN, "--device", missing, "--wait-ms", "1600", "info"}, dir.path());
  EXPECT_EQ(piped.status, 3);
  EXPECT_THAT(piped.err, ::testing::Not(HasSubstr("waiting")));
}

TEST(ServoCliTest, ExitStatusesWithoutAServoOrAdapter) {
  TempDir dir;
  const std::string socket = (dir.path() / "empty.sock").string();
  // With --kind none the simulator answers as an adapter but has no servo, which gives the "no
  // servo identified" case.
  Background sim({SERVOPROG_BIN, "simulate", "--listen", "unix:" + socket, "--kind", "none"},
                 dir.path(), "sim");
  ASSERT_TRUE(WaitForPath(socket)) << sim.Err();

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 3 means the hardware was not found: no servo behind the adapter, or no adapter at the
  // path. Status 2 means the arguments were refused: default without --yes, write with neither a
  // file nor --set, and a parameter file that does not exist.
  const Case cases[] = {
      {{"--wait-ms", "400", "--device", "unix:" + socket, "info"}, 3, "no servo identified"},
      {{"--wait-ms", "300", "--device", "unix:" + (dir.path() / "nobody.sock").string(), "read"},
       3,
       "no adapter ready"},
      {{"--device", "unix:" + socket, "default"}, 2, "--yes"},
      {{"--device", "unix:" + socket, "write"}, 2, "either a parameter file or --set"},
      {{"--device", "unix:" + socket, "write", (dir.path() / "missing.svo").string()},
       2,
       "missing.svo"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {SERVOPROG_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunProcess(args, dir.path());
    // The last argument names the failing case in the message.
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // Where no adapter came, the hint says what to check, beside the error.
    if (std::string(c.message) == "no adapter ready") {
      EXPECT_THAT(r.err, HasSubstr("Hint: No adapter found"));
    }
  }
}

}  // namespace
}  // namespace servoprog::test
