// The history of servo blocks: what the session's own reads hand to it, what
// it keeps on disk, and that a history it cannot write never fails a command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "device/Commands.h"
#include "session/History.h"
#include "session/SessionRig.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

ParamBlock Block(const SimBlock& sim) {
  ParamBlock block{};
  std::copy(sim.begin(), sim.end(), block.begin());
  return block;
}

// A session whose reads go into a history in a temporary folder.
struct HistoryRig : SessionRig {
  TempDir dir;
  History history{dir.path() / "history"};
  std::vector<std::string> problems;

  HistoryRig() {
    history.OnProblem = [this](const std::string& problem) { problems.push_back(problem); };
    session.OnBlockRead = [this](const ServoInfo& servo, const ParamBlock& block) {
      history.Record(servo, block);
    };
  }
  std::vector<ParamBlock> Kept() const {
    std::vector<ParamBlock> blocks;
    for (const auto& servo : history.Servos())
      for (const auto& entry : servo.Entries) blocks.push_back(entry.Block);
    return blocks;
  }
};

TEST(HistoryTest, EachReadingCommandKeepsABlockThatChanged) {
  HistoryRig rig;
  VirtualAdapter& adapter = rig.Ready();  // the read after "Servo plug-in!"
  const ParamBlock plugged = Block(adapter.Servo.Block);
  ASSERT_THAT(rig.Kept(), ElementsAre(plugged));

  adapter.Servo.Block[4] = 99;  // changed behind the program's back
  const ParamBlock changed = Block(adapter.Servo.Block);
  ASSERT_TRUE(rig.session.imgReadClick());
  EXPECT_THAT(rig.Kept(), ElementsAre(plugged, changed));

  // Nothing changed: Read, and the read inside Write, add nothing.
  ASSERT_TRUE(rig.session.imgReadClick());
  ASSERT_TRUE(rig.session.img5Click());
  EXPECT_EQ(rig.Kept().size(), 2u);

  // Write keeps the block it found, not the one it sends.
  adapter.Servo.Block[6] = 0x90;
  const ParamBlock beforeWrite = Block(adapter.Servo.Block);
  ASSERT_TRUE(rig.session.img5Click());
  EXPECT_THAT(rig.Kept(), ElementsAre(plugged, changed, beforeWrite));
  EXPECT_NE(Block(adapter.Servo.Block), beforeWrite);

  // Default reads nothing, so it keeps nothing; a failed read keeps nothing.
  ASSERT_TRUE(rig.session.vgcrnrbtnCornerButton9Click());
  adapter.Refuse = SimFault::ForCommand(CMD_READ_PARAMS);
  EXPECT_FALSE(rig.session.imgReadClick());
  EXPECT_EQ(rig.Kept().size(), 3u);

  const auto servos = rig.history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  EXPECT_EQ(servos[0].Servo.Kind, skType3);
  EXPECT_EQ(servos[0].Servo.Name, rig.session.Servo().Name);
  EXPECT_EQ(servos[0].Servo.Date, "2021/9/3");
  EXPECT_EQ(servos[0].Servo.Firmware, "V01130A");
  EXPECT_TRUE(rig.problems.empty());
}

TEST(HistoryTest, ServosAreKeptApartAndATypeTwoServoByItsOwnBlock) {
  HistoryRig rig;
  VirtualAdapter& adapter = rig.Ready(MakeServo(4));
  adapter.PlugServo(MakeServo(2));
  // A type-2 servo is not announced by the poll, but Read reads it.
  ASSERT_TRUE(rig.session.imgReadClick());
  const auto servos = rig.history.Servos();
  ASSERT_EQ(servos.size(), 2u);
  EXPECT_EQ(servos[0].Servo.Kind, skType2);
  EXPECT_EQ(servos[0].Servo.Name, BlockName(Block(MakeServo(2).Block)));
  EXPECT_EQ(servos[1].Servo.Kind, skType4);
  EXPECT_EQ(servos[1].Servo.Name, BlockName(Block(MakeServo(4).Block)));
  EXPECT_NE(servos[0].Tag, servos[1].Tag);
}

TEST(HistoryTest, KeepsTheNewestHundredAndNamesThemByTime) {
  TempDir dir;
  History history(dir.path());
  auto at = std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + std::chrono::hours{20};
  history.Now = [&at] { return at; };
  const ServoInfo servo{skType3, "V01130A", "SV 3010", "2021/9/3"};
  ParamBlock block{};
  for (int i = 1; i <= 105; ++i) {
    block[0] = static_cast<std::uint8_t>(i);
    EXPECT_TRUE(history.Record(servo, block));
  }
  EXPECT_FALSE(history.Record(servo, block));  // the same as the newest

  const auto servos = history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  const auto& entries = servos[0].Entries;
  ASSERT_EQ(entries.size(), HISTORY_LIMIT);
  EXPECT_EQ(entries.front().Sequence, 6u);
  EXPECT_EQ(entries.front().Block[0], 6);
  EXPECT_EQ(entries.back().Block[0], 105);
  EXPECT_EQ(HistoryTimeText(entries.back().Time), "2026-12-12T20:00:00Z");

  auto found = history.Find(entries.back().Id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Entry.Block, block);
  EXPECT_FALSE(history.Find(servos[0].Tag + "-5"));  // dropped
  EXPECT_FALSE(history.Find("5"));
}

TEST(HistoryTest, AnEntryCutShortIsIgnoredAndStrayFilesToo) {
  TempDir dir;
  History history(dir.path());
  const ServoInfo servo{skType4, "V01130A", "SV 4020", "2021/9/3"};
  ParamBlock block{};
  block[18] = 150;
  ASSERT_TRUE(history.Record(servo, block));
  const auto first = history.Servos().at(0);
  // What a crash or a stranger could leave in the folder.
  fs::resize_file(first.Entries[0].File, 40);
  std::ofstream(first.Folder / ".sp-1a2b3c4d.tmp") << "half";
  std::ofstream(first.Folder / "notes.txt") << "mine";

  EXPECT_TRUE(history.Servos().empty());
  // The newest entry cannot be read, so the same block is kept again.
  ASSERT_TRUE(history.Record(servo, block));
  const auto servos = history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  ASSERT_EQ(servos[0].Entries.size(), 1u);
  EXPECT_EQ(servos[0].Entries[0].Sequence, 2u);
  EXPECT_EQ(servos[0].Entries[0].Block, block);
}

TEST(HistoryTest, AnUnwritableFolderWarnsOnceAndTheCommandsStillSucceed) {
  HistoryRig rig;
  // A file where the history's folder should be: no permission bit can open it.
  std::ofstream(rig.dir.path() / "history") << "not a folder";
  VirtualAdapter& adapter = rig.Ready();
  EXPECT_THAT(rig.view.Log(),
              ElementsAre("Info:USB Servo Adapter V1.2", "Adapter plug-in!", "Servo plug-in!"));
  adapter.Servo.Block[4] = 99;
  EXPECT_TRUE(rig.session.imgReadClick());
  EXPECT_TRUE(rig.session.img5Click());
  EXPECT_EQ(rig.view.Log().back(), "Success write parameter!");
  ASSERT_EQ(rig.problems.size(), 1u);
  EXPECT_THAT(rig.problems[0], HasSubstr((rig.dir.path() / "history").string()));
  EXPECT_TRUE(rig.history.Servos().empty());
}

TEST(HistoryTest, WithoutAHomeFolderItSaysSoOnce) {
  History history{fs::path()};
  int told = 0;
  history.OnProblem = [&told](const std::string&) { ++told; };
  const ServoInfo servo{skType3, "V01130A", "A", "2021/9/3"};
  EXPECT_FALSE(history.Record(servo, ParamBlock{}));
  EXPECT_FALSE(history.Record(servo, ParamBlock{}));
  EXPECT_EQ(told, 1);
}

struct NameCase {
  const char* label;
  std::string name;
};

class HistoryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(HistoryNameTest, AnyNameStaysInItsOwnFolderAndComesBack) {
  TempDir dir;
  History history(dir.path());
  const ServoInfo servo{skType3, "V01130A", GetParam().name, "2021/9/3"};
  const ServoInfo neighbour{skType3, "V01130A", GetParam().name + "_", "2021/9/3"};
  ASSERT_TRUE(history.Record(servo, ParamBlock{}));
  ASSERT_TRUE(history.Record(neighbour, ParamBlock{}));
  const auto servos = history.Servos();
  ASSERT_EQ(servos.size(), 2u);
  EXPECT_EQ(servos[0].Servo.Name, servo.Name);
  EXPECT_EQ(servos[1].Servo.Name, neighbour.Name);
  for (const auto& each : servos) {
    EXPECT_EQ(each.Folder.parent_path(), dir.path());
    EXPECT_EQ(each.Folder.filename().string().find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_%"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, HistoryNameTest,
                         ::testing::Values(NameCase{"Empty", ""}, NameCase{"Blanks", "AB  CD  "},
                                           NameCase{"Slashes", "../../x/"}, NameCase{"Dots", ".."},
                                           NameCase{"Escapes", "%2F_%_"},
                                           NameCase{"ControlBytes",
                                                    "A\x01\n\x7F"
                                                    "B"},
                                           NameCase{"HighBytes", "\xFF\xE9\x80"},
                                           NameCase{"Zero", std::string("A\0B", 3)}),
                         [](const ::testing::TestParamInfo<NameCase>& c) {
                           return std::string(c.param.label);
                         });

}  // namespace
}  // namespace servoprog::test
