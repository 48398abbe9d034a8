// The history the servo commands keep, looked at and written back, and the
// write that only shows what it would change: servoprog against servoprog
// simulate, with a data folder of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "params/ParamBlock.h"
#include "session/History.h"
#include "support/Process.h"
#include "support/Terminal.h"

namespace servoprog::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A simulated adapter and a data folder for the history, both in a
// temporary folder; the programs started find the history there.
class HistoryCliTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME is set in the test process itself, so every program started later inherits it
  // and keeps its history under the test's own data folder. The simulator must already listen, or
  // each command would only wait for an adapter.
  void SetUp() override {
    ASSERT_EQ(setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1), 0);
    ASSERT_TRUE(sim.Listening()) << sim.Err();
  }
  // Every command goes to this test's simulator. Tests that need another adapter call RunProcess
  // themselves instead.
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {SERVOPROG_BIN, "--device", sim.Device()});
    return RunProcess(args, dir.path());
  }
  // A failed command fails the test but yields an empty document, not a parse of its output. Later
  // expectations then fail plainly rather than nlohmann::json::parse throwing on text that is not
  // JSON.
  nlohmann::json Json(std::vector<std::string> args) {
    ProcessResult r = Run(std::move(args));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
  }
  std::string Slurped(const char* name) { return Slurp(dir.path() / name); }

  // dir is declared before sim, so it is built first; sim uses its path in its own initializer.
  TempDir dir;
  // The name is given with an asterisk and is listed back as "AB CD".
  Simulator sim{dir.path(), {"--name", "AB*CD"}};
};

TEST_F(HistoryCliTest, KeepsWhatChangedAndRestoresIt) {
  // before.svo is the servo's block before any change; the restore at the end is checked against
  // it.
  ASSERT_EQ(Run({"read", "-o", (dir.path() / "before.svo").string()}).status, 0);
  ProcessResult write = Run({"write", "--set", "angle=120", "--set", "reverse=on"});
  ASSERT_EQ(write.status, 0) << write.err;
  ASSERT_EQ(Run({"info"}).status, 0);  // its read after "Servo plug-in!" sees the change

  nlohmann::json list = Json({"history", "list", "--json"});
  ASSERT_EQ(list["servos"].size(), 1u);
  const auto& servo = list["servos"][0];
  EXPECT_EQ(servo["kind"], "type3");
  EXPECT_EQ(servo["name"], "AB CD");
  EXPECT_EQ(servo["production_date"], "2021/9/3");
  EXPECT_EQ(servo["firmware"], "V01130A");
  // Several reads ran (the read, the write's own, info's), yet only two entries are expected. A
  // read whose block matches the last entry adds none.
  ASSERT_EQ(servo["entries"].size(), 2u);
  EXPECT_FALSE(servo["entries"][0].contains("changed"));
  // The second entry records which parameters differ from the first: the two set by the write.
  EXPECT_EQ(servo["entries"][1]["changed"], nlohmann::json::parse(R"(["angle", "reverse"])"));
  const std::string first = servo["entries"][0]["id"], second = servo["entries"][1]["id"];

  EXPECT_EQ(servo["entries"][1]["firmware"], "V01130A");

  ProcessResult plain = Run({"history", "list"});
  EXPECT_THAT(plain.out, HasSubstr("type3 servo \"AB CD\", made 2021/9/3\n"));
  // The plain list shows each entry's id with two spaces on each side.
  EXPECT_THAT(plain.out, HasSubstr("  " + second + "  "));
  EXPECT_THAT(plain.out, HasSubstr("  firmware V01130A  angle, reverse\n"));
  // The block holds no serial number: the list says what that means.
  EXPECT_THAT(plain.out, HasSubstr("same name and production date share one history"));

  // -o writes the entry's block to a file next to the JSON. Comparing it with before.svo shows the
  // first entry holds the bytes exactly as read.
  nlohmann::json shown =
      Json({"history", "show", first, "--json", "-o", (dir.path() / "first.svo").string()});
  EXPECT_EQ(shown["id"], first);
  // 180 is the angle before the write set 120.
  EXPECT_EQ(shown["parameters"]["angle"], 180);
  EXPECT_EQ(shown["parameters"]["reverse"], false);
  EXPECT_EQ(Slurped("first.svo"), Slurped("before.svo"));
  EXPECT_THAT(Run({"history", "show", second}).out, HasSubstr("angle = 120\n"));

  // Not on a terminal: only with --yes.
  ProcessResult refused = Run({"history", "restore", first});
  // Status 2 marks usage: without a terminal to ask on, --yes is required.
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err, HasSubstr("--yes"));
  // A dry run needs no terminal: it shows what the restore would change and
  // writes nothing.
  ProcessResult dry = Run({"history", "restore", first, "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_THAT(dry.err, HasSubstr("The restore changes:\n  angle: 120 -> 180\n"));
  EXPECT_THAT(dry.err, HasSubstr("Dry run: nothing was written."));
  EXPECT_THAT(dry.out, Not(HasSubstr("Success write parameter!")));
  // The JSON dry run lists its changes as objects with a name; angle comes first.
  EXPECT_EQ(Json({"history", "restore", first, "--dry-run", "--json"})["changes"][0]["name"], "angle");
  // --json alone is not a confirmation; it is refused like the plain run.
  EXPECT_EQ(Run({"history", "restore", first, "--json"}).status, 2);

  ProcessResult restored = Run({"history", "restore", first, "--yes"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  // The servo is read to show what the restore changes, written, then read
  // back to show that it holds the entry's settings.
  EXPECT_EQ(restored.out,
            "Info:USB Servo Adapter V1.2\nAdapter plug-in!\nServo plug-in!\nSuccess read "
            "parameter!\nSuccess write parameter!\nSuccess read parameter!\n");
  EXPECT_THAT(restored.err, HasSubstr("The restore changes:\n  angle: 120 -> 180\n"));
  EXPECT_THAT(restored.err, HasSubstr("Read back: the servo holds what was written.\n"));

  // A fresh read equal to before.svo shows that every byte came back, reverse included, not only
  // the angle shown in the diff.
  ASSERT_EQ(Run({"read", "-o", (dir.path() / "after.svo").string()}).status, 0);
  EXPECT_EQ(Slurped("after.svo"), Slurped("before.svo"));
  list = Json({"history", "list", "--json"});
  // The restore's write is kept as a third entry. Relative to the second, it changes the same two
  // parameters back.
  ASSERT_EQ(list["servos"][0]["entries"].size(), 3u);
  EXPECT_EQ(list["servos"][0]["entries"][2]["changed"],
            nlohmann::json::parse(R"(["angle", "reverse"])"));

  // An id that names no entry is bad usage, status 2, and the message names the id.
  ProcessResult unknown = Run({"history", "show", "0000-1"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, HasSubstr("no entry 0000-1"));
}

TEST_F(HistoryCliTest, RestoreRefusesAServoOfAnotherKind) {
  ASSERT_EQ(Run({"info"}).status, 0);
  // The first info run kept one entry for the type3 servo.
  const std::string id = Json({"history", "list", "--json"})["servos"][0]["entries"][0]["id"];
  TempDir other;
  Simulator type4(other.path(), {"--kind", "type4"});
  ASSERT_TRUE(type4.Listening());
  // RunProcess is called directly because Run always targets the fixture's type3 simulator. The
  // history is still found through the inherited XDG_DATA_HOME.
  ProcessResult r = RunProcess(
      {SERVOPROG_BIN, "--device", type4.Device(), "history", "restore", id, "--yes"}, dir.path());
  EXPECT_EQ(r.status, 2);
  // The kind is compared before any write; the output shows no write went out.
  EXPECT_THAT(r.err, HasSubstr("was read from a type3 servo; the servo plugged in is type4"));
  EXPECT_THAT(r.out, Not(HasSubstr("Success write parameter!")));
}

TEST_F(HistoryCliTest, DryRunPrintsTheChangesAndWritesNothing) {
  ASSERT_EQ(Run({"read", "-o", (dir.path() / "before.svo").string()}).status, 0);
  ProcessResult plain =
      Run({"--trace", "write", "--set", "angle=120", "--set", "lost_signal=keep", "--dry-run"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.out, HasSubstr("Success read parameter!\nangle: 180 -> 120\n"
                                   "lost_signal: release -> keep\n"));
  EXPECT_THAT(plain.err, HasSubstr("nothing was written"));
  // Every request is traced: the parameter write's command code never went out.
  EXPECT_THAT(plain.err, HasSubstr(" > 04 CD "));
  EXPECT_THAT(plain.err, Not(HasSubstr(" > 04 CB ")));

  // A file: the same diff, as a document.
  std::string file = Slurped("before.svo");
  // Setting bytes 4 and 5 to 100 shows up below as one change, angle 180 -> 100, and nothing else.
  file[4] = file[5] = 100;
  std::ofstream(dir.path() / "edited.svo", std::ios::binary) << file;
  ProcessResult json = Run({"write", (dir.path() / "edited.svo").string(), "--dry-run", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out),
            nlohmann::json::parse(R"({"changes": [{"name": "angle", "from": 180, "to": 100}]})"));

  // After both dry runs, the servo still holds the block read at the start.
  ASSERT_EQ(Run({"read", "-o", (dir.path() / "after.svo").string()}).status, 0);
  EXPECT_EQ(Slurped("after.svo"), Slurped("before.svo"));
}

// The entry files kept, oldest first.
std::vector<std::filesystem::path> EntryFiles(const std::filesystem::path& dir) {
  // The recursive iterator throws if the data folder does not exist. Callers use this only after a
  // command has kept an entry.
  std::vector<std::filesystem::path> files;
  for (const auto& each : std::filesystem::recursive_directory_iterator(dir / "data"))
    if (each.path().extension() == ".svo") files.push_back(each.path());
  // The order comes only from sorting the full paths, so it follows folder and file names.
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(HistoryCliTest, RestoreOnATerminalAsksAndNoWritesNothing) {
  ASSERT_EQ(Run({"read", "-o", (dir.path() / "before.svo").string()}).status, 0);
  ASSERT_EQ(Run({"write", "--set", "angle=120"}).status, 0);
  ASSERT_EQ(Run({"read", "-o", (dir.path() / "changed.svo").string()}).status, 0);
  // The first entry holds the settings before angle=120 was written.
  const std::string first = Json({"history", "list", "--json"})["servos"][0]["entries"][0]["id"];
  const std::vector<std::string> restore = {SERVOPROG_BIN, "--device", sim.Device(), "history",
                                            "restore", first};

  TerminalProcess no(restore);
  ASSERT_TRUE(no.Started());
  // The prompt appears only after the diff, so the diff is checked once the prompt is seen.
  ASSERT_TRUE(no.WaitFor("[y/N] ")) << no.Output();
  EXPECT_THAT(no.Output(), HasSubstr("angle: 120 -> 180"));
  no.Type("n\n");
  // Answering n ends with status 1 and no write.
  EXPECT_EQ(no.Finish(), 1) << no.Output();
  EXPECT_THAT(no.Output(), HasSubstr("Cancelled; the servo was not changed."));
  EXPECT_THAT(no.Output(), Not(HasSubstr("Success write parameter!")));
  ASSERT_EQ(Run({"read", "-o", (dir.path() / "after.svo").string()}).status, 0);
  // The servo still holds the changed block, not the one the entry would restore.
  EXPECT_EQ(Slurped("after.svo"), Slurped("changed.svo"));

  TerminalProcess yes(restore);
  // The same entry is restored again, this time answering y.
  ASSERT_TRUE(yes.WaitFor("[y/N] ")) << yes.Output();
  yes.Type("y\n");
  EXPECT_EQ(yes.Finish(), 0) << yes.Output();
  EXPECT_THAT(yes.Output(), HasSubstr("Success write parameter!"));
  ASSERT_EQ(Run({"read", "-o", (dir.path() / "after.svo").string()}).status, 0);
  EXPECT_EQ(Slurped("after.svo"), Slurped("before.svo"));
}

TEST_F(HistoryCliTest, RestoreSaysWhichBytesOfTheEntryTheControlsDoNotCarry) {
  ASSERT_EQ(Run({"read", "-o", (dir.path() / "before.svo").string()}).status, 0);
  // An entry that differs from the servo in the angle, which the controls
  // carry, and in byte 90, which they do not.
  const auto files = EntryFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  std::string content = Slurp(files[0]);
  ASSERT_EQ(content.size(), PARAM_BLOCK_SIZE);
  const auto servoByte = static_cast<std::uint8_t>(content[90]);
  content[4] = content[5] = 100;
  // XOR with 0x5A always changes the byte, since 0x5A is not zero. For example, 0x10 becomes 0x4A.
  content[90] = static_cast<char>(servoByte ^ 0x5A);
  std::ofstream(files[0], std::ios::binary | std::ios::trunc) << content;
  ParamBlock block{};
  std::copy(content.begin(), content.end(), block.begin());
  // Eight hex digits plus the terminating null.
  char crc[9];
  // The sidecar 000001.sum is rewritten with the edited block's checksum and the firmware. Without
  // this, the edited entry would be refused as damaged, as in the next test.
  std::snprintf(crc, sizeof crc, "%08x", HistoryChecksum(block));
  std::ofstream(files[0].parent_path() / "000001.sum", std::ios::trunc)
      << "crc32 " << crc << "\nfirmware V01130A\n";

  const std::string id = Json({"history", "list", "--json"})["servos"][0]["entries"][0]["id"];
  ProcessResult r = Run({"history", "restore", id, "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The message is two short lines with two hex bytes, well under 128 characters.
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "Not restored, the controls do not carry them (the servo keeps its own):\n"
                "  byte 90: entry 0x%02X, servo 0x%02X\n",
                servoByte ^ 0x5A, servoByte);
  EXPECT_THAT(r.err, HasSubstr("The restore changes:\n  angle: 180 -> 100\n"));
  EXPECT_THAT(r.err, HasSubstr(expected));
  ASSERT_EQ(Run({"read", "-o", (dir.path() / "after.svo").string()}).status, 0);
  const std::string after = Slurped("after.svo");
  // The angle byte was written, while byte 90 kept the servo's own value.
  EXPECT_EQ(after[4], 100);
  EXPECT_EQ(static_cast<std::uint8_t>(after[90]), servoByte);
}

TEST_F(HistoryCliTest, ADamagedEntryIsRefusedByNameAndNothingIsWritten) {
  ASSERT_EQ(Run({"info"}).status, 0);
  const std::string id = Json({"history", "list", "--json"})["servos"][0]["entries"][0]["id"];
  // Only the block is overwritten and its .sum is left as it was, so the stored checksum no longer
  // matches.
  std::ofstream(EntryFiles(dir.path()).at(0), std::ios::binary | std::ios::trunc)
      << std::string(PARAM_BLOCK_SIZE, '\xFF');
  ProcessResult r = Run({"--trace", "history", "restore", id, "--yes"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("entry " + id));
  EXPECT_THAT(r.err, HasSubstr("checksum does not match"));
  // The entry is checked before the adapter is opened: the trace holds no request at all.
  EXPECT_THAT(r.err, Not(HasSubstr(" > ")));  // not one report went out
  // The list still shows the damaged entry, with a problem that mentions the checksum, rather than
  // hiding it.
  EXPECT_THAT(Json({"history", "list", "--json"})["servos"][0]["entries"][0]["problem"],
              HasSubstr("checksum"));
}

// This test has no fixture and sets the variable itself.
TEST(HistoryListTest, AHistoryThatCannotBeReadIsAnErrorNamingIt) {
  TempDir dir;
  ASSERT_EQ(setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1), 0);
  // Not there yet: nothing kept, and that is no error.
  ProcessResult empty = RunProcess({SERVOPROG_BIN, "history", "list"}, dir.path());
  EXPECT_EQ(empty.status, 0);
  EXPECT_THAT(empty.out, HasSubstr("No servo settings kept yet"));
  std::filesystem::create_directories(dir.path() / "data" / "servoprog");
  // A plain file where the history folder belongs cannot be read as one.
  std::ofstream(dir.path() / "data" / "servoprog" / "history") << "a file, not a folder";
  ProcessResult r = RunProcess({SERVOPROG_BIN, "history", "list"}, dir.path());
  // Status 1, not 2: this is a failure of the run, not of its arguments.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, Not(HasSubstr("No servo settings kept yet")));
  EXPECT_THAT(r.err, HasSubstr((dir.path() / "data" / "servoprog" / "history").string()));
  // The reason is the system's text for a path component that is not a folder.
  EXPECT_THAT(r.err, HasSubstr("Not a directory"));
}

TEST(HistoryWarningTest, AnUnwritableDataFolderWarnsOnceAndTheCommandSucceeds) {
  TempDir dir;
  // A file stands where the data folder would be created, so no history can be kept beneath it.
  std::ofstream(dir.path() / "data") << "a file where the data folder should be";
  ASSERT_EQ(setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1), 0);
  // Two reads, the one after "Servo plug-in!" and Read's own, each try to
  // keep their block; the warning comes once.
  ProcessResult r = RunProcess({SERVOPROG_BIN, "--device", "sim", "read"}, dir.path());
  // The failure to keep the history does not fail the read.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Success read parameter!\n"));
  const std::string warning = "Warning: the history of servo settings is not kept: ";
  const auto at = r.err.find(warning);
  ASSERT_NE(at, std::string::npos) << r.err;
  // Searching again from one past the first match finds no second warning.
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
  // The warning names the data folder it could not use.
  EXPECT_THAT(r.err, HasSubstr((dir.path() / "data").string()));
}

}  // namespace
}  // namespace servoprog::test
