// `write --each`: a batch of servos against servoprog simulate --batch, a
// bench that unplugs each servo once it is written and read back and plugs
// in the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "support/Process.h"

namespace servoprog::test {
namespace {

using ::testing::HasSubstr;

class BatchCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own data directory, so the history read at the end holds only this run's
    // servos; it is set in SetUp, before any process starts.
    ASSERT_EQ(setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1), 0);
    ASSERT_TRUE(sim.Listening()) << sim.Err();
  }
  ProcessResult Run(std::vector<std::string> args) {
    // Every run is aimed at this fixture's simulator by putting the binary and its device first.
    args.insert(args.begin(), {SERVOPROG_BIN, "--device", sim.Device()});
    return RunProcess(args, dir.path(), std::chrono::seconds(60));
  }

  // dir is declared before sim, so its path exists when the simulator is built from it.
  TempDir dir;
  // In a batch of five, servo 2 refuses the write and servo 4 ignores it, so its read-back
  // differs.
  Simulator sim{
      dir.path(),
      {"--batch", "5", "--swap-ms", "100", "--refuse-writes-of", "2", "--ignore-writes-of", "4"}};
};

TEST_F(BatchCliTest, FiveServosInTurnTheFailuresNamedTheOthersWritten) {
  ProcessResult r = Run({"write", "--set", "angle=120", "--each", "--count", "5"});
  // One failed servo is enough for exit status 1, even though the batch runs to the end.
  EXPECT_EQ(r.status, 1) << r.err;
  const char* const lines[] = {
      "servo 1: name \"SERVO 01\", made 2021/9/3, firmware V01130A: ok\n",
      "servo 2: name \"SERVO 02\", made 2021/9/3, firmware V01130A: write failed (the parameter "
      "block could not be written: the adapter refused the request)\n",
      "servo 3: name \"SERVO 03\", made 2021/9/3, firmware V01130A: ok\n",
      "servo 4: name \"SERVO 04\", made 2021/9/3, firmware V01130A: read-back differs at angle\n",
      "servo 5: name \"SERVO 05\", made 2021/9/3, firmware V01130A: ok\n",
      "5 servos written: 3 ok, 2 failed\n",
  };
  std::size_t at = 0;
  for (const char* line : lines) {
    const auto found = r.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
    // The next search starts where this line was found, so the lines must come in this order.
    at = found;
  }
  // The adapter's own refusal text is also printed on standard output.
  EXPECT_THAT(r.out, HasSubstr("Error 06:Can't write parameter!\n"));

  // Every servo that took the write holds it: its read-back went to the history.
  ProcessResult list = RunProcess({SERVOPROG_BIN, "history", "list", "--json"}, dir.path());
  ASSERT_EQ(list.status, 0) << list.err;
  const auto doc = nlohmann::json::parse(list.out);
  ASSERT_EQ(doc["servos"].size(), 5u);
  for (const auto& servo : doc["servos"]) {
    const bool tookIt = servo["name"] != "SERVO 02" && servo["name"] != "SERVO 04";
    // A servo that kept the new value has a second history entry, from its read-back; servos 2 and
    // 4 have only one.
    EXPECT_EQ(servo["entries"].size(), tookIt ? 2u : 1u) << servo["name"];
  }
}

TEST_F(BatchCliTest, TheSameAsADocument) {
  ProcessResult r = Run({"write", "--set", "reverse=on", "--each", "--count", "3", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto doc = nlohmann::json::parse(r.out);  // only the document on standard output
  ASSERT_EQ(doc["servos"].size(), 3u);
  EXPECT_EQ(doc["servos"][0]["name"], "SERVO 01");
  EXPECT_EQ(doc["servos"][0]["result"], "ok");
  EXPECT_EQ(doc["servos"][1]["result"], "write failed");
  EXPECT_THAT(doc["servos"][1]["reason"].get<std::string>(), HasSubstr("refused"));
  EXPECT_EQ(doc["servos"][2]["result"], "ok");
  EXPECT_EQ(doc["ok"], 2);
  EXPECT_EQ(doc["failed"], 1);
  EXPECT_EQ(doc["interrupted"], false);
  // With --json the adapter's messages go to standard error, leaving standard output to the
  // document.
  EXPECT_THAT(r.err, HasSubstr("Success write parameter!"));
}

}  // namespace
}  // namespace servoprog::test
