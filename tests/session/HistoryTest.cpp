// The history of servo blocks: what the session's own reads hand to it, what
// it keeps on disk, and that a history it cannot write never fails a command.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "common/Signals.h"
#include "device/Commands.h"
#include "session/History.h"
#include "session/HistoryRecorder.h"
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
  // Declared before history so it is constructed first: history's initializer calls dir.path(),
  // and reordering these two members would read an unconstructed TempDir.
  TempDir dir;
  History history{dir.path() / "history"};
  // Every message the history reports through OnProblem, kept so a test can require none, or
  // exactly one, over many failed records.
  std::vector<std::string> problems;

  // Every block the session reads is passed straight to History::Record on the session's own
  // thread, with no HistoryRecorder in between, so each command's records are on disk when Run
  // returns.
  HistoryRig() {
    history.OnProblem = [this](const std::string& problem) { problems.push_back(problem); };
    session.OnBlockRead = [this](const ServoInfo& servo, const ParamBlock& block) {
      history.Record(servo, block);
    };
  }
  // Flattens the entries of every listed servo in the order Servos() returns them, so one
  // ElementsAre can check the whole history; with several servos their entries follow one another
  // servo by servo.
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
  // The block Ready() read on plug-in, expected as the first and only entry before any command
  // runs.
  const ParamBlock plugged = Block(adapter.Servo.Block);
  ASSERT_THAT(rig.Kept(), ElementsAre(plugged));

  adapter.Servo.Block[4] = 99;  // changed behind the program's back
  const ParamBlock changed = Block(adapter.Servo.Block);
  // Read now sees byte 4 changed, so its block differs from the newest entry and a second one is
  // appended.
  ASSERT_TRUE(rig.Run(rig.session.imgReadClick()));
  EXPECT_THAT(rig.Kept(), ElementsAre(plugged, changed));

  // Nothing changed: Read, and the read inside Write, add nothing.
  ASSERT_TRUE(rig.Run(rig.session.imgReadClick()));
  // img5Click is the Write command; its own read finds the same block as the newest entry, so the
  // count stays at two.
  ASSERT_TRUE(rig.Run(rig.session.img5Click()));
  EXPECT_EQ(rig.Kept().size(), 2u);

  // Write keeps the block it found, not the one it sends.
  adapter.Servo.Block[6] = 0x90;
  const ParamBlock beforeWrite = Block(adapter.Servo.Block);
  ASSERT_TRUE(rig.Run(rig.session.img5Click()));
  EXPECT_THAT(rig.Kept(), ElementsAre(plugged, changed, beforeWrite));
  // The adapter now holds what Write sent, which differs from the kept block, so the entry is the
  // state before the write.
  EXPECT_NE(Block(adapter.Servo.Block), beforeWrite);

  // Default reads nothing, so it keeps nothing; a failed read keeps nothing.
  ASSERT_TRUE(rig.Run(rig.session.vgcrnrbtnCornerButton9Click()));
  // Refusing only the read command makes Read fail; Run reports the failure and the count stays at
  // three.
  adapter.Refuse = SimFault::ForCommand(CMD_READ_PARAMS);
  EXPECT_FALSE(rig.Run(rig.session.imgReadClick()));
  EXPECT_EQ(rig.Kept().size(), 3u);

  const auto servos = rig.history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  EXPECT_EQ(servos[0].Servo.Kind, skType3);
  EXPECT_EQ(servos[0].Servo.Name, rig.session.Servo().Name);
  // The servo details come from the identified default simulated servo; its production date is
  // kept as the caption text, not as a parsed date.
  EXPECT_EQ(servos[0].Servo.Date, "2021/9/3");
  EXPECT_EQ(servos[0].Servo.Firmware, "V01130A");
  // None of the records above met a problem, so nothing reached OnProblem.
  EXPECT_TRUE(rig.problems.empty());
}

TEST(HistoryTest, ServosAreKeptApartAndATypeTwoServoByItsOwnBlock) {
  HistoryRig rig;
  // Ready() reads the type-4 servo's block first; the swap to a type-2 servo happens after that,
  // with no poll in between.
  VirtualAdapter& adapter = rig.Ready(MakeServo(4));
  adapter.PlugServo(MakeServo(2));
  // A type-2 servo is not announced by the poll, but Read reads it.
  ASSERT_TRUE(rig.Run(rig.session.imgReadClick()));
  const auto servos = rig.history.Servos();
  ASSERT_EQ(servos.size(), 2u);
  // Servos() lists the type-2 servo first although it was recorded second, so the listing is not
  // in recording order.
  EXPECT_EQ(servos[0].Servo.Kind, skType2);
  // The type-2 servo is never identified by a poll, so its name is taken from its own block
  // through BlockName.
  EXPECT_EQ(servos[0].Servo.Name, BlockName(Block(MakeServo(2).Block)));
  EXPECT_EQ(servos[1].Servo.Kind, skType4);
  EXPECT_EQ(servos[1].Servo.Name, BlockName(Block(MakeServo(4).Block)));
  // Distinct tags keep the two servos' ids apart even where their entry numbers are the same.
  EXPECT_NE(servos[0].Tag, servos[1].Tag);
}

TEST(HistoryTest, KeepsTheNewestHundredAndNamesThemByTime) {
  TempDir dir;
  History history(dir.path());
  // A fixed clock: every record gets the same instant, 2026-12-12 20:00 UTC, so the file names
  // differ only by entry number.
  auto at = std::chrono::sys_days{std::chrono::year{2026} / 12 / 12} + std::chrono::hours{20};
  history.Now = [&at] { return at; };
  const ServoInfo servo{skType3, "V01130A", "SV 3010", "2021/9/3"};
  ParamBlock block{};
  // Byte 0 runs from 1 to 105, so each block differs from the one before and every Record returns
  // true.
  for (int i = 1; i <= 105; ++i) {
    block[0] = static_cast<std::uint8_t>(i);
    EXPECT_TRUE(history.Record(servo, block));
  }
  EXPECT_FALSE(history.Record(servo, block));  // the same as the newest

  const auto servos = history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  const auto& entries = servos[0].Entries;
  ASSERT_EQ(entries.size(), HISTORY_LIMIT);
  // 105 records with a bound of HISTORY_LIMIT entries: the oldest five (1 to 5) are dropped, so
  // the first kept entry is number 6 and holds block 6.
  EXPECT_EQ(entries.front().Sequence, 6u);
  EXPECT_EQ(entries.front().Block[0], 6);
  EXPECT_EQ(entries.back().Block[0], 105);
  // HistoryTimeText renders the entry time in UTC with a trailing Z.
  EXPECT_EQ(HistoryTimeText(entries.back().Time), "2026-12-12T20:00:00Z");

  // An id built from the newest entry resolves to its block.
  auto found = history.Find(entries.back().Id);
  ASSERT_TRUE(found.Match);
  EXPECT_EQ(found.Match->Entry.Block, block);
  // An id is the servo's tag, a dash and the entry number; entry 5 was dropped, so its id finds
  // nothing.
  EXPECT_FALSE(history.Find(servos[0].Tag + "-5").Match);  // dropped
  // A bare number without the servo's tag matches no entry.
  EXPECT_FALSE(history.Find("5").Match);
  // Dropped with its checksum file.
  EXPECT_FALSE(fs::exists(servos[0].Folder / "000005.sum"));
  // Checksum files are named by the six-digit zero-padded entry number; the oldest kept entry
  // still has its own.
  EXPECT_TRUE(fs::exists(servos[0].Folder / "000006.sum"));
}

TEST(HistoryTest, AnEntryCutShortIsListedButNeverUsedAndStrayFilesAreIgnored) {
  TempDir dir;
  History history(dir.path());
  const ServoInfo servo{skType4, "V01130A", "SV 4020", "2021/9/3"};
  ParamBlock block{};
  block[18] = 150;
  ASSERT_TRUE(history.Record(servo, block));
  const auto first = history.Servos().at(0);
  // What a crash or a stranger could leave in the folder.
  fs::resize_file(first.Entries[0].File, 40);
  // A name shaped like a temporary file plus an unrelated file; the listing below must show
  // neither as an entry.
  std::ofstream(first.Folder / ".sp-1a2b3c4d.tmp") << "half";
  std::ofstream(first.Folder / "notes.txt") << "mine";

  auto servos = history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  ASSERT_EQ(servos[0].Entries.size(), 1u);
  // The problem gives the size actually found, so a damaged entry can be told from a missing one.
  EXPECT_THAT(servos[0].Entries[0].Problem, HasSubstr("40 bytes"));
  // Find refuses the damaged entry rather than handing back a partial block.
  EXPECT_FALSE(history.Find(first.Entries[0].Id).Match);
  // The newest entry cannot be read, so the same block is kept again.
  ASSERT_TRUE(history.Record(servo, block));
  servos = history.Servos();
  ASSERT_EQ(servos[0].Entries.size(), 2u);
  // The new entry takes number 2: numbering goes on past the damaged entry instead of reusing its
  // number.
  EXPECT_EQ(servos[0].Entries[1].Sequence, 2u);
  EXPECT_EQ(servos[0].Entries[1].Block, block);
  EXPECT_TRUE(servos[0].Entries[1].Problem.empty());
}

TEST(HistoryTest, AnUnwritableFolderWarnsOnceAndTheCommandsStillSucceed) {
  HistoryRig rig;
  // A file where the history's folder should be: no permission bit can open it.
  std::ofstream(rig.dir.path() / "history") << "not a folder";
  VirtualAdapter& adapter = rig.Ready();
  // History problems go to OnProblem, never to the session's log, so the log holds only the usual
  // plug-in lines.
  EXPECT_THAT(rig.view.Log(),
              ElementsAre("Info:USB Servo Adapter V1.2", "Adapter plug-in!", "Servo plug-in!"));
  adapter.Servo.Block[4] = 99;
  EXPECT_TRUE(rig.Run(rig.session.imgReadClick()));
  EXPECT_TRUE(rig.Run(rig.session.img5Click()));
  // Write still succeeds although its read could not be kept.
  EXPECT_EQ(rig.view.Log().back(), "Success write parameter!");
  // Three records failed (plug-in, Read, Write's read), yet OnProblem was called once.
  ASSERT_EQ(rig.problems.size(), 1u);
  EXPECT_THAT(rig.problems[0], HasSubstr((rig.dir.path() / "history").string()));
  // Listing a path that is a file yields no servos.
  EXPECT_TRUE(rig.history.Servos().empty());
}

TEST(HistoryTest, WithoutAHomeFolderItSaysSoOnce) {
  // An empty root path: there is no folder to keep anything in.
  History history{fs::path()};
  int told = 0;
  history.OnProblem = [&told](const std::string&) { ++told; };
  const ServoInfo servo{skType3, "V01130A", "A", "2021/9/3"};
  // Both records fail and return false, but the second does not call OnProblem again.
  EXPECT_FALSE(history.Record(servo, ParamBlock{}));
  EXPECT_FALSE(history.Record(servo, ParamBlock{}));
  EXPECT_EQ(told, 1);
}

// A history in a temporary folder, with a servo and a helper to reach the
// files of its entries.
struct HistoryFolder {
  TempDir dir;
  // Declared after dir because its initializer reads dir.path().
  History history{dir.path()};
  const ServoInfo servo{skType3, "V01130A", "SV 3010", "2021/9/3"};
  std::vector<std::string> problems;

  HistoryFolder() {
    history.OnProblem = [this](const std::string& problem) { problems.push_back(problem); };
  }
  // Puts n into the first two bytes, low byte first, so blocks differ for n up to 65535; for n =
  // 1001 (0x3E9), block[0] is 0xE9 and block[1] is 0x03.
  static ParamBlock Numbered(int n) {
    ParamBlock block{};
    block[0] = static_cast<std::uint8_t>(n);
    block[1] = static_cast<std::uint8_t>(n >> 8);
    return block;
  }
  // Where this servo's entries are expected, built with the same HistoryFolderName the history
  // uses.
  fs::path Folder() const { return dir.path() / HistoryFolderName(servo); }
};

TEST(HistoryTest, RecordersAtOnceNeverShareANumberNorLoseAnEntry) {
  HistoryFolder kept;
  // Everything stamped with one second, so two entries of one number would
  // also have one file name.
  const auto at = std::chrono::system_clock::time_point{} + std::chrono::hours{500000};
  // Four threads of 25 records each, 100 records in all.
  constexpr int RECORDERS = 4, EACH = 25;
  std::vector<std::thread> recorders;
  std::atomic<int> added{0};
  for (int r = 0; r < RECORDERS; ++r)
    recorders.emplace_back([&kept, &added, &at, r] {
      // Each thread owns its own History object on the same root folder; the folder is the only
      // thing they share.
      History own(kept.dir.path());
      own.Now = [&at] { return at; };
      for (int i = 0; i < EACH; ++i)
        added += own.Record(kept.servo, HistoryFolder::Numbered(r * 1000 + i + 1));
    });
  for (auto& each : recorders) each.join();

  // Every Record reported its block as kept.
  EXPECT_EQ(added, RECORDERS * EACH);
  const auto servos = kept.history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  std::set<std::uint64_t> numbers;
  std::set<ParamBlock> blocks;
  for (const auto& entry : servos[0].Entries) {
    EXPECT_EQ(entry.Problem, "") << entry.File;
    numbers.insert(entry.Sequence);
    blocks.insert(entry.Block);
  }
  EXPECT_EQ(servos[0].Entries.size(), static_cast<std::size_t>(RECORDERS * EACH));
  // As many distinct numbers and distinct blocks as entries: no number was given twice and no
  // entry overwrote another.
  EXPECT_EQ(numbers.size(), servos[0].Entries.size());
  EXPECT_EQ(blocks.size(), servos[0].Entries.size());
}

// The recorder a front end uses: the history written on a thread of its own.
struct RecorderFolder : HistoryFolder {
  // Each record is stamped one second after the one before, when it is taken.
  static History Stamped(const fs::path& root, int& stamps) {
    // Each call of Now returns the fixed base plus the current count and then increments it, so
    // successive stamps are one second apart.
    History history(root);
    // The clock holds a reference to stamps, so that int must outlive the returned History and any
    // recorder it is moved into.
    history.Now = [&stamps] {
      return std::chrono::system_clock::time_point{} + std::chrono::hours{500000} +
             std::chrono::seconds{stamps++};
    };
    return history;
  }
  // The counter the Stamped clock advances; as a fixture member it lives as long as each test's
  // recorder.
  int stamps = 0;
  // Lists through the fixture's own History, which reads the folder that the recorder's History
  // writes.
  std::vector<ParamBlock> Kept() const {
    std::vector<ParamBlock> blocks;
    for (const auto& each : history.Servos())
      for (const auto& entry : each.Entries) blocks.push_back(entry.Block);
    return blocks;
  }
};

// Holds the writer before each record until released.
struct HeldWriter {
  std::promise<void> release;
  // Shared so that the hook, copied into the recorder, can wait any number of times; once
  // set_value is called every wait returns at once.
  std::shared_future<void> released = release.get_future().share();
  // Counts how many writes have entered the hook.
  std::atomic<int> reached{0};
  // The hook captures this, so the HeldWriter must outlive the recorder that calls it.
  std::function<void()> Hook() {
    return [this] {
      ++reached;
      released.wait();
    };
  }
};

TEST(HistoryRecorderTest, ARecordReturnsWithoutWaitingForTheWriteAndKeepsTheOrder) {
  RecorderFolder kept;
  HeldWriter writer;
  HistoryRecorder recorder(RecorderFolder::Stamped(kept.dir.path(), kept.stamps));
  recorder.SetBeforeWrite(writer.Hook());
  // Blocks 3, 1, 2, out of their numeric order, so the check below shows that entries keep the
  // order recorded, not the order of the blocks.
  const std::vector<ParamBlock> read = {HistoryFolder::Numbered(3), HistoryFolder::Numbered(1),
                                        HistoryFolder::Numbered(2)};
  for (const ParamBlock& block : read) recorder.Record(kept.servo, block);
  // Every record returned while the writer is held at the first one.
  EXPECT_TRUE(kept.Kept().empty());
  // Finish with a bound gives up after 50 ms and returns false, because the writer is still held
  // at the first record.
  EXPECT_FALSE(recorder.Finish(std::chrono::milliseconds(50)));

  writer.release.set_value();
  // Without a bound, Finish waits until the queue is drained and reports true.
  ASSERT_TRUE(recorder.Finish());
  EXPECT_EQ(kept.Kept(), read);
  const auto servos = kept.history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  // Stamped when taken, in that order.
  for (std::size_t i = 1; i < servos[0].Entries.size(); ++i)
    EXPECT_EQ(servos[0].Entries[i].Time - servos[0].Entries[i - 1].Time, std::chrono::seconds{1});
}

TEST(HistoryRecorderTest, NothingQueuedIsLostWhenTheRecorderGoes) {
  RecorderFolder kept;
  std::vector<ParamBlock> read;
  {
    // The recorder is destroyed at the end of this scope with up to 40 records still queued.
    HistoryRecorder recorder(RecorderFolder::Stamped(kept.dir.path(), kept.stamps));
    for (int i = 1; i <= 40; ++i) {
      read.push_back(HistoryFolder::Numbered(i));
      recorder.Record(kept.servo, read.back());
    }
  }
  // All 40 are on disk once the destructor returns, in the order recorded.
  EXPECT_EQ(kept.Kept(), read);
}

TEST(HistoryRecorderTest, AProblemReachesTheOwnersThreadOnceWhenItDelivers) {
  TempDir dir;
  // A file at the history's path, so no record can be written.
  std::ofstream(dir.path() / "history") << "not a folder";
  std::atomic<int> posted{0};
  // The second argument is called when a problem is waiting for the owner; here it only counts
  // those calls.
  HistoryRecorder recorder(History(dir.path() / "history"), [&posted] { ++posted; });
  std::vector<std::pair<std::string, std::thread::id>> told;
  recorder.OnProblem = [&told](const std::string& problem) {
    // Records the thread each problem is reported on, to compare with the test's own thread.
    told.emplace_back(problem, std::this_thread::get_id());
  };
  const ServoInfo servo{skType3, "V01130A", "SV 3010", "2021/9/3"};
  for (int i = 1; i <= 3; ++i) recorder.Record(servo, HistoryFolder::Numbered(i));
  ASSERT_TRUE(recorder.Finish());
  // Kept for the owner until it delivers, and asked for once.
  EXPECT_TRUE(told.empty());
  // One notice for three failed records.
  EXPECT_EQ(posted, 1);
  // Deliver reports the held problem on the thread that calls it.
  recorder.Deliver();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0].first, HasSubstr((dir.path() / "history").string()));
  EXPECT_EQ(told[0].second, std::this_thread::get_id());
  // A second Deliver finds nothing left to report.
  recorder.Deliver();
  EXPECT_EQ(told.size(), 1u);
}

TEST(HistoryRecorderTest, AWriteThatDoesNotEndWithinTheBoundIsNamed) {
  RecorderFolder kept;
  HeldWriter writer;
  std::vector<std::string> told;
  {
    HistoryRecorder recorder(History(kept.dir.path()));
    recorder.SetBeforeWrite(writer.Hook());
    recorder.OnProblem = [&told](const std::string& problem) { told.push_back(problem); };
    recorder.Record(kept.servo, HistoryFolder::Numbered(1));
    recorder.Record(kept.servo, HistoryFolder::Numbered(2));
    // Both writes are held, so Finish gives up after 20 ms and the undelivered problem counts
    // them: 2 blocks.
    EXPECT_FALSE(recorder.Finish(std::chrono::milliseconds(20)));
    recorder.Deliver();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_THAT(told[0], HasSubstr("2 of the blocks read last were not written"));
    EXPECT_THAT(told[0], HasSubstr(kept.dir.path().string()));
    // Released, the writer still keeps both before the recorder goes.
    writer.release.set_value();
  }
  // After release, destroying the recorder still wrote both blocks in order.
  EXPECT_EQ(kept.Kept(), (std::vector<ParamBlock>{HistoryFolder::Numbered(1),
                                                  HistoryFolder::Numbered(2)}));
}

TEST(HistoryTest, AnInterruptLeavesEveryEntryWholeAndNoTemporaryFile) {
  HistoryFolder kept;
  // A program recording as fast as it can, interrupted as a user would
  // interrupt a command: the interrupt ends it, but only between entries.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallInterruptHandling();
    History own(kept.dir.path());
    // Far more records than can finish before the interrupt; the loop only keeps the child
    // writing.
    for (int i = 0; i < 100000; ++i) own.Record(kept.servo, HistoryFolder::Numbered(i + 1));
    ::_exit(0);
  }
  // Interrupted once the first entries are there, in the midst of the next.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code error;
  // Waits, at most 20 s, until at least six files exist; the error_code form returns an end
  // iterator (a count of 0) while the folder is not yet there, instead of throwing.
  while (std::chrono::steady_clock::now() < limit &&
         std::distance(fs::directory_iterator(kept.Folder(), error), fs::directory_iterator{}) < 6)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must have ended by SIGINT itself, not by a normal exit.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;

  // The key is the file's stem up to its first dash, so "000003-<time>.svo" and "000003.sum" share
  // the key "000003".
  std::set<std::string> entries, sums, others;
  for (const auto& file : fs::directory_iterator(kept.Folder())) {
    const fs::path name = file.path().filename();
    (name.extension() == ".svo"   ? entries
     : name.extension() == ".sum" ? sums
                                  : others)
        .insert(name.stem().string().substr(0, name.stem().string().find('-')));
  }
  EXPECT_THAT(others, ::testing::IsEmpty()) << "a temporary file was left behind";
  // Every entry file has its checksum file and every checksum file its entry.
  EXPECT_EQ(entries, sums) << "an entry was cut in two";
  ASSERT_FALSE(entries.empty());
  const auto servos = kept.history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  // Every entry left behind lists without a problem.
  for (const auto& entry : servos[0].Entries) EXPECT_EQ(entry.Problem, "") << entry.File;
}

TEST(HistoryTest, AnIdThatNamesTwoEntriesIsRefusedWithBoth) {
  HistoryFolder kept;
  ASSERT_TRUE(kept.history.Record(kept.servo, HistoryFolder::Numbered(1)));
  const HistoryEntry entry = kept.history.Servos().at(0).Entries.at(0);
  // The same number with another time: what two programs could leave.
  const fs::path twin = kept.Folder() / "000001-20300101T000000Z.svo";
  fs::copy_file(entry.File, twin);
  // The id names two files, so it is refused; the folder itself is readable, so the lookup is not
  // Unreadable.
  const auto lookup = kept.history.Find(entry.Id);
  EXPECT_FALSE(lookup.Match);
  EXPECT_FALSE(lookup.Unreadable);
  // Both file paths are named, so the user can see which two files clash.
  EXPECT_THAT(lookup.Problem, HasSubstr(entry.File.string()));
  EXPECT_THAT(lookup.Problem, HasSubstr(twin.string()));
}

class HistoryNumberTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(HistoryNumberTest, AnyNumberLetsTheHistoryGoOnWithinItsBound) {
  HistoryFolder kept;
  ASSERT_TRUE(kept.history.Record(kept.servo, HistoryFolder::Numbered(1)));
  const HistoryEntry first = kept.history.Servos().at(0).Entries.at(0);
  // The entry renamed to the number given, as a stranger or a long life could.
  const std::string number = std::to_string(GetParam());
  // substr(6) drops the six-digit "000001" and keeps the rest of the name, the time and the .svo
  // extension.
  fs::rename(first.File, kept.Folder() / (number + first.File.filename().string().substr(6)));
  fs::rename(kept.Folder() / "000001.sum", kept.Folder() / (number + ".sum"));

  // Records blocks 2 to HISTORY_LIMIT + 5, enough to push the renamed entry out of the bound.
  for (int i = 2; i <= static_cast<int>(HISTORY_LIMIT) + 5; ++i)
    ASSERT_TRUE(kept.history.Record(kept.servo, HistoryFolder::Numbered(i))) << i;
  EXPECT_THAT(kept.problems, ::testing::IsEmpty());
  const auto servos = kept.history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  const auto& entries = servos[0].Entries;
  ASSERT_EQ(entries.size(), HISTORY_LIMIT);
  EXPECT_EQ(entries.back().Block, HistoryFolder::Numbered(static_cast<int>(HISTORY_LIMIT) + 5));
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // Numbers must keep rising and every entry must read cleanly, even when the renamed entry's
    // number was UINT64_MAX.
    EXPECT_LT(entries[i - 1].Sequence, entries[i].Sequence);
    EXPECT_EQ(entries[i].Problem, "");
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& each : fs::directory_iterator(kept.Folder())) ++files;
  // Two files per kept entry, one .svo and one .sum, and nothing else left in the folder.
  EXPECT_EQ(files, 2 * HISTORY_LIMIT);
  EXPECT_TRUE(kept.history.Find(entries.back().Id).Match);
}

INSTANTIATE_TEST_SUITE_P(Numbers, HistoryNumberTest,
                         ::testing::Values(999999999999999999u, UINT64_MAX - 1, UINT64_MAX),
                         [](const ::testing::TestParamInfo<std::uint64_t>& c) {
                           // Test names must be identifiers, so the number is prefixed with a
                           // letter.
                           return "N" + std::to_string(c.param);
                         });

TEST(HistoryTest, AFolderThatCannotBeReadIsAProblemNamingIt) {
  TempDir dir;
  // Nothing kept yet: simply empty.
  const HistoryListing none = History(dir.path() / "history").List();
  EXPECT_EQ(none.Problem, "");
  EXPECT_TRUE(none.Servos.empty());
  // A file where the folder should be: no permission bit can open it.
  std::ofstream(dir.path() / "history") << "not a folder";
  const History history(dir.path() / "history");
  const HistoryListing listing = history.List();
  EXPECT_THAT(listing.Problem, HasSubstr((dir.path() / "history").string()));
  // The operating system's text for the failure is passed through.
  EXPECT_THAT(listing.Problem, HasSubstr("Not a directory"));
  // Any id read from an unreadable folder is Unreadable and carries the same problem as List.
  const auto lookup = history.Find("5f3a09c1-1");
  EXPECT_TRUE(lookup.Unreadable);
  EXPECT_EQ(lookup.Problem, listing.Problem);
}

struct DamageCase {
  // Names the case in test names and in failure output.
  const char* label;
  // Damages the recorded entry: given the entry and the path of its checksum file.
  std::function<void(const HistoryEntry& entry, const fs::path& sum)> damage;
  // Text the listed problem and Find's problem must both contain.
  const char* problem;
  // Lets gtest print the label instead of the raw bytes of the struct and its std::function.
  friend void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.label; }
};

class HistoryDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(HistoryDamageTest, ADamagedEntryIsRefusedByName) {
  HistoryFolder kept;
  ParamBlock block = HistoryFolder::Numbered(7);
  ASSERT_TRUE(kept.history.Record(kept.servo, block));
  const HistoryEntry entry = kept.history.Servos().at(0).Entries.at(0);
  // The entry's file stays a plain block that Open can read.
  EXPECT_EQ(fs::file_size(entry.File), PARAM_BLOCK_SIZE);
  // The .sum file is "crc32 " with eight lowercase hex digits, then a line naming the firmware.
  EXPECT_EQ(Slurp(kept.Folder() / "000001.sum"),
            "crc32 " + [&block] {
              char text[9];
              std::snprintf(text, sizeof text, "%08x", HistoryChecksum(block));
              return std::string(text);
            }() + "\nfirmware V01130A\n");
  GetParam().damage(entry, kept.Folder() / "000001.sum");

  const auto listed = kept.history.Servos().at(0).Entries.at(0);
  EXPECT_THAT(listed.Problem, HasSubstr(GetParam().problem));
  const auto lookup = kept.history.Find(entry.Id);
  EXPECT_FALSE(lookup.Match);
  // Find's problem names the id, the file and the cause.
  EXPECT_THAT(lookup.Problem, HasSubstr(entry.Id));
  EXPECT_THAT(lookup.Problem, HasSubstr(entry.File.string()));
  EXPECT_THAT(lookup.Problem, HasSubstr(GetParam().problem));
}

void Overwrite(const fs::path& path, const std::string& content) {
  // Binary and truncate, so the file holds exactly content with no trailing old bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, HistoryDamageTest,
    ::testing::Values(
        DamageCase{"AllFF",
                   [](const HistoryEntry& e, const fs::path&) {
                     // The right size with wrong contents: only the checksum can catch it.
                     Overwrite(e.File, std::string(PARAM_BLOCK_SIZE, '\xFF'));
                   },
                   "checksum does not match"},
        DamageCase{"OneBit",
                   [](const HistoryEntry& e, const fs::path&) {
                     std::string content = Slurp(e.File);
                     // Flips one bit (0x10) of byte 40, leaving the size unchanged.
                     content[40] = static_cast<char>(content[40] ^ 0x10);
                     Overwrite(e.File, content);
                   },
                   "checksum does not match"},
        DamageCase{"NoChecksumFile",
                   [](const HistoryEntry&, const fs::path& sum) { fs::remove(sum); },
                   "000001.sum is missing"},
        DamageCase{"NoChecksumInIt",
                   [](const HistoryEntry&, const fs::path& sum) {
                     // The firmware line is kept but the crc32 line is gone.
                     Overwrite(sum, "firmware V01130A\n");
                   },
                   "holds no checksum"}),
    [](const ::testing::TestParamInfo<DamageCase>& c) { return std::string(c.param.label); });

TEST(HistoryTest, AFirmwareUpdateKeepsTheServosHistory) {
  HistoryFolder kept;
  ServoInfo updated = kept.servo;
  // The same servo after a firmware update.
  updated.Firmware = "V01140A";
  ASSERT_TRUE(kept.history.Record(kept.servo, HistoryFolder::Numbered(1)));
  // The same block after the update is kept again: the firmware changed.
  ASSERT_TRUE(kept.history.Record(updated, HistoryFolder::Numbered(1)));
  // The same block and the same firmware as the newest entry: nothing is added.
  EXPECT_FALSE(kept.history.Record(updated, HistoryFolder::Numbered(1)));
  const auto servos = kept.history.Servos();
  ASSERT_EQ(servos.size(), 1u);
  // One servo across both firmwares; each entry keeps its own firmware and the servo shows the
  // newest.
  ASSERT_EQ(servos[0].Entries.size(), 2u);
  EXPECT_EQ(servos[0].Entries[0].Firmware, "V01130A");
  EXPECT_EQ(servos[0].Entries[1].Firmware, "V01140A");
  EXPECT_EQ(servos[0].Servo.Firmware, "V01140A");
}

TEST(HistoryTest, FoldersOfOneFirmwareAreCarriedOverAndTheirIdsStillWork) {
  HistoryFolder kept;
  const std::string base = HistoryFolderName(kept.servo);
  // The older layout: one folder per firmware, no checksums; its entries are
  // numbered per folder and interleave in time.
  struct Old {
    std::string firmware, file;
    int block;
  };
  // Chronological order is January (block 1), February (block 2), March (block 3), which differs
  // from both the folder order and the per-folder numbers.
  const std::vector<Old> olds = {{"V01130A", "000001-20250101T100000Z.svo", 1},
                                 {"V01130A", "000002-20250301T100000Z.svo", 3},
                                 {"V01140A", "000001-20250201T100000Z.svo", 2}};
  for (const Old& old : olds) {
    // An old folder is the servo's folder name, an underscore and the firmware.
    const fs::path folder = kept.dir.path() / (base + "_" + old.firmware);
    fs::create_directories(folder);
    const ParamBlock block = HistoryFolder::Numbered(old.block);
    Overwrite(folder / old.file, std::string(block.begin(), block.end()));
  }
  std::ofstream(kept.dir.path() / (base + "_V01130A") / "notes.txt") << "mine";
  // The ids the older layout gave them: FNV-1a of the folder name, and the number.
  const auto oldId = [&base](const std::string& firmware, int number) {
    std::uint32_t hash = 2166136261u;
    for (char ch : base + "_" + firmware) {
      hash ^= static_cast<unsigned char>(ch);
      hash *= 16777619u;
    }
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", hash);
    return std::string(tag) + "-" + std::to_string(number);
  };

  const HistoryListing listing = kept.history.List();
  // Carrying the old folders over raised no warnings.
  EXPECT_THAT(listing.Warnings, ::testing::IsEmpty());
  ASSERT_EQ(listing.Servos.size(), 1u);
  const auto& entries = listing.Servos[0].Entries;
  ASSERT_EQ(entries.size(), 3u);
  // The merged entries are in time order, so block i + 1 sits at position i.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].Block, HistoryFolder::Numbered(i + 1));
    EXPECT_EQ(entries[static_cast<std::size_t>(i)].Problem, "");
  }
  EXPECT_EQ(entries[0].Firmware, "V01130A");
  EXPECT_EQ(entries[1].Firmware, "V01140A");
  EXPECT_EQ(entries[2].Firmware, "V01130A");
  EXPECT_EQ(HistoryTimeText(entries[1].Time), "2025-02-01T10:00:00Z");
  // The folder without a stranger's file is gone; the other keeps it alone.
  EXPECT_FALSE(fs::exists(kept.dir.path() / (base + "_V01140A")));
  EXPECT_TRUE(fs::exists(kept.dir.path() / (base + "_V01130A") / "notes.txt"));
  EXPECT_FALSE(fs::exists(kept.dir.path() / (base + "_V01130A") / olds[0].file));

  // Was keeps the id each entry had under the older layout.
  EXPECT_EQ(entries[0].Was, oldId("V01130A", 1));
  EXPECT_EQ(entries[1].Was, oldId("V01140A", 1));
  EXPECT_EQ(entries[2].Was, oldId("V01130A", 2));
  // Old ids and new ones find the same entries.
  for (const auto& entry : entries) {
    ASSERT_NE(entry.Was, "");
    EXPECT_NE(entry.Was, entry.Id);
    // Find accepts the old id and returns the same entry as the new id does.
    const auto byOld = kept.history.Find(entry.Was);
    ASSERT_TRUE(byOld.Match) << byOld.Problem;
    EXPECT_EQ(byOld.Match->Entry.Id, entry.Id);
    EXPECT_EQ(byOld.Match->Entry.Block, entry.Block);
  }
  // An old file left behind by an interruption is not carried twice.
  const ParamBlock again = HistoryFolder::Numbered(2);
  // Puts the February file back as if an interruption had left it after it was carried over.
  fs::create_directories(kept.dir.path() / (base + "_V01140A"));
  Overwrite(kept.dir.path() / (base + "_V01140A") / olds[2].file,
            std::string(again.begin(), again.end()));
  // It is not carried a second time, and its folder is removed again.
  EXPECT_EQ(kept.history.Servos().at(0).Entries.size(), 3u);
  EXPECT_FALSE(fs::exists(kept.dir.path() / (base + "_V01140A")));
  // Recording goes on after them.
  ASSERT_TRUE(kept.history.Record(kept.servo, HistoryFolder::Numbered(4)));
  // Three carried entries took numbers 1 to 3, so the next record is 4.
  EXPECT_EQ(kept.history.Servos().at(0).Entries.back().Sequence, 4u);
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
  // A name that differs only by a trailing underscore: if the folder naming mapped both to the
  // same folder, the two servos would merge.
  const ServoInfo neighbour{skType3, "V01130A", GetParam().name + "_", "2021/9/3"};
  // Both blocks are all zero; they are kept apart only because the servos differ.
  ASSERT_TRUE(history.Record(servo, ParamBlock{}));
  ASSERT_TRUE(history.Record(neighbour, ParamBlock{}));
  const auto servos = history.Servos();
  ASSERT_EQ(servos.size(), 2u);
  // Names come back byte for byte, including zero bytes and high bytes.
  EXPECT_EQ(servos[0].Servo.Name, servo.Name);
  EXPECT_EQ(servos[1].Servo.Name, neighbour.Name);
  for (const auto& each : servos) {
    // The folder sits directly under the root, even for names such as "../../x/" and "..".
    EXPECT_EQ(each.Folder.parent_path(), dir.path());
    // Folder names use only letters, digits, dash, underscore and percent.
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
