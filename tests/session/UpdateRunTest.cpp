// The firmware update run against the virtual adapter's boot loader: every
// exit with its log lines, leave request, poll timer and adapter mode; the
// successful flash; removal mid-run; the busy state; the progress figures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/PackageText.h"
#include "firmware/XAes.h"
#include "session/SessionRig.h"
#include "session/UpdateRun.h"
#include "support/Process.h"
#include "support/SealedPackage.h"

namespace servoprog::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Rows whose servo comes from MakeServo(3) expect this as the run's first log line, so that servo
// reports boot version 1.3 unless a row sets BootVersion.
const std::string BOOT_LINE = "Boot Version:V1.3";
// Closing line that follows a cancelled file choice, an erase or write error, a removal or an
// interrupt; package parse errors and the boot-version refusal end on their own line without it.
const std::string COMMON_FAILURE = "Error Update,please check connect.";

// Adds what an update run needs to the session rig: a temporary directory for sealed package
// files, the settings handed to each UpdateRun, and a counter behind a predictable random source.
struct UpdateRig : SessionRig {
  TempDir dir;
  UpdateSettings settings;
  // Counts calls to settings.Random, so a test can tell which draw produced a given byte.
  int randomCalls = 0;

  UpdateRig() {
    // Yields 0, 1, …, 254 and then wraps to 0 because of the modulo 255, so 255 is never drawn;
    // the 42nd call returns 41. Runs are therefore repeatable byte for byte.
    settings.Random = [this] { return static_cast<std::uint8_t>(randomCalls++ % 255); };
  }
  // The most recently plugged adapter; at least one Plug or Ready must come first, since back()
  // needs a non-empty vector.
  VirtualAdapter& adapter() { return *adapters.back(); }

  // The package text sealed with the default key and check byte.
  std::string Package(const std::string& text) {
    // An empty path means sealing failed; the failure is recorded without aborting, and the empty
    // path is still returned to the caller.
    std::string path = SealPackage(dir.path(), text);
    EXPECT_FALSE(path.empty());
    return path;
  }
  // Requests with this command code the adapter saw since the last Clear().
  int Sent(std::uint8_t code) {
    int n = 0;
    // Replies are skipped by the direction test, so only what the session sent is counted; Clear()
    // empties Records and resets this count.
    for (const auto& r : adapter().Records)
      if (r.Direction == sdRequest && r.Bytes[REQ_COMMAND] == code) ++n;
    return n;
  }
  // Drives `run` to its end: the package (cancelled when empty), the answer,
  // every line.
  void Drive(UpdateRun& run, const std::string& packageText, int answer = 1) {
    // Each step is taken only if the run is in the matching state, so a run that ends early, for
    // example on a busy poll or a too-old boot loader, just falls through the later checks.
    run.Start();
    Settle();
    if (run.State() == UpdateRun::usWantPackage) {
      // An empty text stands for the user cancelling the file dialog rather than for an empty
      // package file; the empty-package case needs its own test.
      if (packageText.empty())
        run.PackageCancelled();
      else
        run.PackageChosen(Package(packageText));
      Settle();
    }
    // The answer is given only when the run asks, which in the table happens only for servos whose
    // model cannot be read.
    if (run.State() == UpdateRun::usWantAnswer) run.Answer(answer);
    Settle();
  }
};

// A servo that answers only in the boot loader. Rows using it expect "Error 02" before the boot
// line and the risky-update question, because the run cannot read its model.
SimServo BrokenServo() {
  SimServo servo = MakeServo(3);
  servo.BootOnly = true;
  return servo;
}

// One row of the exit table: the servo to build, a fault or setting applied afterwards, the
// package text, the answer, and everything the run must leave behind.
struct ExitCase {
  const char* name;
  std::function<SimServo()> servo;
  std::function<void(UpdateRig&)> setup;  // after the servo is identified
  std::string package;                    // empty: the file choice is cancelled
  int answer;
  // The exact log lines, in order, written after Clear().
  std::vector<std::string> log;
  // True when exactly one boot-exit request must be sent; false demands none.
  bool leave;
  // Whether the poll timer is enabled once the run has ended.
  bool timerOn;
  TOutcome outcome;
  // The adapter's mode byte after the run; 0x00 appears when the run switched modes for an
  // unreadable servo.
  std::uint8_t modeAfter;
};

// Failure messages name the row, not its bytes.
void PrintTo(const ExitCase& row, std::ostream* os) { *os << row.name; }

class UpdateExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(UpdateExit, LogsLeavesAndSetsTheTimerAsTheRunEnds) {
  const ExitCase& c = GetParam();
  UpdateRig rig;
  // Plugs the adapter, announces it and polls once, so the session knows the servo before the run
  // starts.
  rig.Ready(c.servo());
  // Applied after identification, so a refusal or a wrong reply hits the run and not the
  // identifying poll.
  if (c.setup) c.setup(rig);
  // Clearing here leaves only the run's own requests, log lines and pauses, which both Sent() and
  // the log check depend on.
  rig.Clear();
  // Built after setup, so a setting changed there, such as KeyByte, is already in place when the
  // run reads it.
  UpdateRun run(rig.session, rig.settings);
  rig.Drive(run, c.package, c.answer);

  // Stops the test here, because the remaining checks mean nothing on a run that is still waiting.
  ASSERT_TRUE(run.Ended());
  EXPECT_EQ(run.Outcome().Outcome, c.outcome) << run.Outcome().Reason;
  EXPECT_THAT(rig.view.Log(), ElementsAreArray(c.log));
  // Counting exactly one also catches a run that sends the exit request twice.
  EXPECT_EQ(rig.Sent(CMD_BOOT_EXIT), c.leave ? 1 : 0);
  EXPECT_EQ(rig.session.PollTimerEnabled(), c.timerOn);
  EXPECT_EQ(rig.adapter().Mode(), c.modeAfter);
  EXPECT_FALSE(rig.session.Busy());
  // When no data line went out, the run ended before programming, and the flash must be untouched.
  if (run.LinesSent() == 0) {
    EXPECT_EQ(rig.adapter().EraseCount, 0u) << "nothing may be erased";
  }
}

// A well-formed package whose header matches MakeServo(3)'s servo, as the success row shows.
const std::string GOOD = SimplePackage();
// Header line: an @ marker, then the model pairs "3010", then the name "SV 3010".
const std::string H = "@3010SV 3010\n";

void Refuse(UpdateRig& rig, std::uint8_t code) {
  // The adapter refuses requests with this command code, so the run sees that step fail.
  rig.adapter().Refuse = SimFault::ForCommand(code);
}

// Every row except poll_under_way sends the exit request. Rows that fail during erase or write
// leave the poll timer off, and all the other rows turn it back on. The generated test names come
// from each row's name.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateExit,
    ::testing::Values(
        ExitCase{"poll_under_way", [] { return MakeServo(3); },
                 [](UpdateRig& r) { r.session.PollBusy = true; }, GOOD, 1,
                 {"Error :Please check connect of module!"}, false, false, ocRefused, 0x13},
        ExitCase{"boot_entry_refused", [] { return MakeServo(3); },
                 [](UpdateRig& r) { Refuse(r, CMD_BOOT_VERSION); }, GOOD, 1,
                 {"Boot Version:ERROR!"}, true, true, ocFailed, 0x13},
        // Only V0.2-like versions (byte 1 "0" and byte 3 "2") are too old.
        ExitCase{"boot_loader_v0_3",
                 [] {
                   SimServo s = MakeServo(3);
                   // Byte 1 is "0" but byte 3 is "3", so the version is not rejected and the run
                   // goes on to succeed.
                   s.BootVersion = "0.3";
                   return s;
                 },
                 nullptr, GOOD, 1,
                 {"Boot Version:V0.3", "Update....Don't Remove device!", "Success Update!"},
                 true, true, ocDone, 0x13},
        ExitCase{"boot_loader_v1_2",
                 [] {
                   SimServo s = MakeServo(3);
                   // Byte 3 is "2" but byte 1 is "1", so this version passes as well.
                   s.BootVersion = "1.2";
                   return s;
                 },
                 nullptr, GOOD, 1,
                 {"Boot Version:V1.2", "Update....Don't Remove device!", "Success Update!"},
                 true, true, ocDone, 0x13},
        ExitCase{"boot_loader_too_old",
                 [] {
                   SimServo s = MakeServo(3);
                   // Both bytes fit the rejected pattern. The run stops right after the version
                   // line but still leaves the boot loader.
                   s.BootVersion = "0.2";
                   return s;
                 },
                 nullptr, GOOD, 1,
                 {"Boot Version:V0.2",
                  "Boot Version is too old, Can't update.Please use v1.1 software to update."},
                 true, true, ocFailed, 0x13},
        ExitCase{"file_choice_cancelled", [] { return MakeServo(3); }, nullptr, "", 1,
                 {BOOT_LINE, COMMON_FAILURE}, true, true, ocFailed, 0x13},
        ExitCase{"wrong_key_byte", [] { return MakeServo(3); },
                 [](UpdateRig& r) { r.settings.KeyByte = 0x11; }, GOOD, 1,
                 {BOOT_LINE, "Error Update-04:Can't decrypt the package: wrong key or not a "
                             "package."},
                 true, true, ocFailed, 0x13},
        ExitCase{"key_exchange_refused", [] { return MakeServo(3); },
                 [](UpdateRig& r) { Refuse(r, CMD_BOOT_KEY); }, GOOD, 1,
                 {BOOT_LINE, "Error Update-01 please check connect."}, true, true, ocFailed, 0x13},
        ExitCase{"blank_lines_only", [] { return MakeServo(3); }, nullptr, "\n\n", 1,
                 {BOOT_LINE}, true, true, ocFailed, 0x13},
        ExitCase{"no_header_marker", [] { return MakeServo(3); }, nullptr,
                 "3010SV3010\n$0001\n" + HexRecord(0, 0, Counting(16)) + "\n", 1, {BOOT_LINE},
                 true, true, ocFailed, 0x13},
        ExitCase{"header_pairs_not_hex", [] { return MakeServo(3); }, nullptr,
                 "@30G0SV3010\n" + HexRecord(0, 0, Counting(16)) + "\n", 1,
                 {BOOT_LINE, "Error Update-03:Package line 1: the model bytes at characters 2-5 "
                             "are not four hexadecimal digits."},
                 true, true, ocFailed, 0x13},
        ExitCase{"model_bytes_differ", [] { return MakeServo(3); }, nullptr,
                 SimplePackage("@4010SV3010"), 1, {BOOT_LINE, "Error 1030:Firmware is incorrect."},
                 true, true, ocFailed, 0x13},
        ExitCase{"model_byte_2_differs", [] { return MakeServo(3); }, nullptr,
                 SimplePackage("@3011SV3010"), 1, {BOOT_LINE, "Error 1030:Firmware is incorrect."},
                 true, true, ocFailed, 0x13},
        ExitCase{"model_names_differ", [] { return MakeServo(3); }, nullptr,
                 SimplePackage("@3010SV3011"), 1, {BOOT_LINE, "Error 1031:Firmware is incorrect."},
                 true, true, ocFailed, 0x13},
        ExitCase{"one_character_name_differs",
                 [] {
                   SimServo s = MakeServo(3);
                   // The servo's model name becomes the single character "A", so the name
                   // comparison fails with 1031 even though the package is unchanged.
                   s.Block = MakeFactoryBlock(3, "A", 3, 9, 2021);
                   return s;
                 },
                 nullptr, GOOD, 1, {BOOT_LINE, "Error 1031:Firmware is incorrect."}, true, true,
                 ocFailed, 0x13},
        ExitCase{"answered_no", BrokenServo, nullptr, GOOD, 0,
                 {"Error 02:Please check connect of module!", BOOT_LINE,
                  "Error 1032:Firmware upgrade is terminated."},
                 true, true, ocFailed, 0x00},
        ExitCase{"damaged_record", [] { return MakeServo(3); }, nullptr,
                 H + "$0001\n" + HexRecord(0, 0, Counting(16), 1) + "\n", 1,
                 {BOOT_LINE, "Error Update-03:Package line 3: the record's checksum is 0x79, its "
                             "bytes need 0x78."},
                 true, true, ocFailed, 0x13},
        ExitCase{"erase_error", [] { return MakeServo(3); },
                 [](UpdateRig& r) { r.adapter().WrongBootDataAt = 1; }, GOOD, 1,
                 {BOOT_LINE, "Update....Don't Remove device!", "Error Update-02 Erase error.",
                  COMMON_FAILURE},
                 true, false, ocFailed, 0x13},
        // Only 0x55 confirms an erase.
        ExitCase{"erase_reply_not_0x55", [] { return MakeServo(3); },
                 [](UpdateRig& r) {
                   r.adapter().WrongBootDataAt = 1;
                   r.adapter().WrongBootDataValue = 0xAA;
                 },
                 GOOD, 1,
                 {BOOT_LINE, "Update....Don't Remove device!", "Error Update-02 Erase error.",
                  COMMON_FAILURE},
                 true, false, ocFailed, 0x13},
        ExitCase{"write_error", [] { return MakeServo(3); },
                 [](UpdateRig& r) { r.adapter().WrongBootDataAt = 2; }, GOOD, 1,
                 {BOOT_LINE, "Update....Don't Remove device!", "Error Update-02 Write error.",
                  "-->0x00 at 2 line", COMMON_FAILURE},
                 true, false, ocFailed, 0x13},
        ExitCase{"wrong_reply_at_line_37", [] { return MakeServo(3); },
                 [](UpdateRig& r) { r.adapter().WrongBootDataAt = 37; },
                 SimplePackage("@3010SV 3010", 40), 1,
                 {BOOT_LINE, "Update....Don't Remove device!", "Error Update-02 Write error.",
                  "-->0x00 at 37 line", COMMON_FAILURE},
                 true, false, ocFailed, 0x13},
        ExitCase{"success", [] { return MakeServo(3); }, nullptr, GOOD, 1,
                 {BOOT_LINE, "Update....Don't Remove device!", "Success Update!"}, true, true,
                 ocDone, 0x13},
        ExitCase{"success_after_yes", BrokenServo, nullptr, GOOD, 1,
                 {"Error 02:Please check connect of module!", BOOT_LINE,
                  "Update....Don't Remove device!", "Success Update!"},
                 true, true, ocDone, 0x13}),
    [](const auto& row) { return std::string(row.param.name); });

// An empty file is a distinct case from a cancelled choice: the run reports it, leaves the boot
// loader, erases nothing and restarts polling.
TEST(UpdateRunTest, EmptyPackageIsRefusedWithAnErrorLine) {
  UpdateRig rig;
  rig.Ready();
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  run.Start();
  rig.Settle();
  run.PackageChosen(rig.Package(""));
  rig.Settle();
  ASSERT_TRUE(run.Ended());
  EXPECT_THAT(rig.view.Log(),
              ElementsAre(BOOT_LINE, "Error Update-03:Package is empty."));
  EXPECT_EQ(rig.Sent(CMD_BOOT_EXIT), 1);
  EXPECT_EQ(rig.adapter().EraseCount, 0u);
  EXPECT_TRUE(rig.session.PollTimerEnabled());
}

TEST(UpdateRunTest, ADamagedPackageIsRefusedBeforeTheRiskyUpdateQuestion) {
  UpdateRig rig;
  VirtualAdapter& adapter = rig.Ready(BrokenServo());
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  run.Start();
  rig.Settle();
  run.PackageChosen(rig.Package(H + "$0001\n" + HexRecord(0, 0, Counting(16), 1) + "\n"));
  rig.Settle();
  ASSERT_TRUE(run.Ended()) << "the question was asked for a package the run refuses";
  // No question text was ever set, which shows the package was checked before the user was asked.
  EXPECT_TRUE(run.Question().empty());
  EXPECT_THAT(rig.view.Log(),
              ElementsAre("Error 02:Please check connect of module!", BOOT_LINE,
                          "Error Update-03:Package line 3: the record's checksum is 0x79, its "
                          "bytes need 0x78."));
  EXPECT_EQ(adapter.EraseCount, 0u);
  // The run left the boot loader even though it failed before any erase.
  EXPECT_FALSE(adapter.InBootLoader());
}

TEST(UpdateRunTest, SuccessWritesThePackageIntoFlashAndTheServoComesBackUpdated) {
  UpdateRig rig;
  VirtualAdapter& adapter = rig.Ready();
  // Lines, in order: header, an erase line, 16- and 17-byte records, a type-04 record, one byte at
  // 0x0200, a line carrying both the $ and : markers, and the end record.
  const std::string text = H + "$0001\n" + HexRecord(0x0100, 0, Counting(16, 0x20)) + "\n" +
                           HexRecord(0x0110, 0, Counting(17, 0x30)) + "\n" +
                           HexRecord(0, 0x04, {0, 0}) + "\n" + HexRecord(0x0200, 0, {0xEE}) +
                           "\n$" + HexRecord(0x0300, 0, {1, 2, 3, 4}).substr(1) +
                           ":\n:00000001FF\n";
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  rig.Drive(run, text);
  ASSERT_EQ(run.Outcome().Outcome, ocDone) << run.Outcome().Reason;
  EXPECT_EQ(run.Progress(), 100);

  // Records of 16 and 17 bytes arrived whole: the boot loader's checksums matched.
  EXPECT_EQ(adapter.Flash.WrittenCount(), 16u + 17u + 1u + 4u);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(adapter.Flash.At(0x0100 + i), 0x20 + i);
  for (std::uint32_t i = 0; i < 17; ++i) EXPECT_EQ(adapter.Flash.At(0x0110 + i), 0x30 + i);
  EXPECT_EQ(adapter.Flash.At(0x0200), 0xEE);
  // Byte 4 of {1, 2, 3, 4} lands at 0x0300 + 3.
  EXPECT_EQ(adapter.Flash.At(0x0303), 4);
  // The line with both markers is erased (its first two pairs), then written.
  EXPECT_THAT(adapter.Erases, ElementsAre(std::array<std::uint8_t, 2>{0x00, 0x01},
                                          std::array<std::uint8_t, 2>{0x04, 0x03}));

  // The 16-byte record's last payload byte is the generator's, not the checksum.
  std::vector<std::array<std::uint8_t, 22>> lines;
  for (const auto& r : adapter.Records)
    if (r.Direction == sdRequest && r.Bytes[REQ_COMMAND] == CMD_BOOT_DATA) {
      std::array<std::uint8_t, 22> line{};
      for (std::size_t i = 0; i < 22; ++i)
        line[i] = r.Bytes[REQ_BOOT_DATA + i] ^ adapter.SessionKey()[i];
      lines.push_back(line);
    }
  // Six boot-data requests reached the adapter during the run.
  ASSERT_EQ(lines.size(), 6u);
  // 22 key bytes, 19 erase fill bytes, then this one.
  EXPECT_EQ(lines[1][21], 22 + 19);
  // 0x3A is the ASCII colon, which opens the record's text.
  EXPECT_EQ(lines[1][0], 0x3A);

  // Servo state cleared: the next poll announces the servo afresh.
  EXPECT_EQ(rig.session.ServoKind, skNone);
  EXPECT_FALSE(rig.session.ServoWasPresent);
  rig.view.calls.clear();
  rig.Run(rig.session.tmr1Timer());
  EXPECT_THAT(rig.view.Log(), ElementsAre("Servo plug-in!"));
  // The firmware string is whatever the virtual servo reports after its flash was written.
  EXPECT_EQ(rig.session.Servo().Firmware, "V01130B");
}

TEST(UpdateRunTest, FourLinesGiveTheProgressFiguresZeroToSeventyFive) {
  UpdateRig rig;
  rig.Ready();
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  // Four lines in all: header, erase line, one record and the end record.
  rig.Drive(run, H + "$0001\n" + HexRecord(0, 0, Counting(16)) + "\n:00000001FF\n");
  ASSERT_EQ(run.Outcome().Outcome, ocDone);
  std::vector<std::string> figures;
  for (const auto& call : rig.view.calls)
    if (call.rfind("cxm1 last line: ", 0) == 0) figures.push_back(call.substr(16));
  // Each figure is the lines already sent times 100 over 4, taken before each line goes out: 0,
  // 25, 50, 75. The 100 comes only at the end.
  EXPECT_THAT(figures, ElementsAre("0%", "25%", "50%", "75%"));
}

TEST(UpdateRunTest, ConfirmationAsksWithTheModelNameAndOnlyThisRunsAnswerCounts) {
  UpdateRig rig;
  VirtualAdapter& adapter = rig.Ready(BrokenServo());
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  run.Start();
  rig.Settle();
  // The switch happens before the file choice, while the run is still checking the boot loader.
  EXPECT_EQ(adapter.Mode(), 0x00) << "the adapter is switched to mode 0 for an unknown servo";
  run.PackageChosen(rig.Package(GOOD));
  rig.Settle();
  ASSERT_EQ(run.State(), UpdateRun::usWantAnswer);
  EXPECT_EQ(run.Question(),
            "Unable to determine the current module model.The firmware you currently select is "
            "suitable for module [ SV3010 ].If you select an inappropriate firmware to update to "
            "the current module, it may cause damage.Please select YES to update, else please "
            "choose No.");
  EXPECT_EQ(run.Confirmed(), 0);
  // Nothing is erased while the question is open, so answering No leaves the flash intact.
  EXPECT_EQ(adapter.EraseCount, 0u) << "nothing is erased before the answer";
  // Events that do not fit the state change nothing.
  run.PackageCancelled();
  EXPECT_EQ(run.State(), UpdateRun::usWantAnswer);
  run.Answer(7);  // any non-zero Confirmed is Yes
  // The state changes at once, before any Settle drives the programming.
  EXPECT_EQ(run.State(), UpdateRun::usProgramming);
  rig.Settle();
  EXPECT_EQ(run.Outcome().Outcome, ocDone);
}

TEST(UpdateRunTest, AnAdapterWithoutOneTwoInItsNameKeepsItsModeAndNoReadRuns) {
  UpdateRig rig;
  SimConfig config;
  config.Servo = BrokenServo();
  config.ProductString = "USB Servo Adapter V1.3";
  // Set up like Ready, but with a product string of the test's own choosing.
  rig.Arrive(rig.Plug(config));
  rig.Run(rig.session.tmr1Timer());
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  rig.Drive(run, GOOD, 1);
  EXPECT_EQ(run.Outcome().Outcome, ocDone);
  // No "Error 02" line appears, unlike the other BrokenServo runs, because the servo read never
  // happens.
  EXPECT_THAT(rig.view.Log(),
              ElementsAre(BOOT_LINE, "Update....Don't Remove device!", "Success Update!"));
  EXPECT_EQ(rig.Sent(CMD_WRITE_ADAPTER), 0);
}

TEST(UpdateRunTest, ServoNameMatchesWithoutBlanksOrLetterCase) {
  UpdateRig rig;
  rig.Ready();  // named "SV 3010 "
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  // Only blanks and letter case differ from the servo's "SV 3010 ", so the names still match.
  rig.Drive(run, SimplePackage("@3010sv3 010"));
  EXPECT_EQ(run.Outcome().Outcome, ocDone) << run.Outcome().Reason;
}

TEST(UpdateRunTest, RemovalAtALineFailsThatLineAndKeepsThePollStopped) {
  UpdateRig rig;
  rig.Ready();
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  // After the header and the erase line; the first record then gets no reply.
  run.OnChange = [&] {
    // OnChange fires on every state change; waiting until two lines are sent puts the removal just
    // before the first record.
    if (run.State() != UpdateRun::usProgramming || run.LinesSent() != 2) return;
    rig.Unplug(0);
  };
  run.Start();
  rig.Settle();
  run.PackageChosen(rig.Package(GOOD));
  rig.Settle();
  ASSERT_TRUE(run.Ended());
  EXPECT_THAT(rig.view.Log(),
              ElementsAre(BOOT_LINE, "Update....Don't Remove device!", "Adapter remove!",
                          "Error Update-02 Write error.", "-->0x00 at 2 line", COMMON_FAILURE));
  // Removal keeps the poll timer off, unlike failures that leave the adapter connected.
  EXPECT_FALSE(rig.session.PollTimerEnabled());
  EXPECT_FALSE(rig.session.Busy());
}

TEST(UpdateRunTest, RemovalDuringTheDialogFailsAtTheFirstErase) {
  UpdateRig rig;
  rig.Ready(BrokenServo());
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  run.Start();
  rig.Settle();
  run.PackageChosen(rig.Package(GOOD));
  rig.Settle();
  ASSERT_EQ(run.State(), UpdateRun::usWantAnswer);
  rig.Unplug(0);
  // The answer still starts programming, so the first erase line meets an adapter that is gone.
  run.Answer(1);
  rig.Settle();
  EXPECT_THAT(rig.view.Log(),
              ElementsAre("Error 02:Please check connect of module!", BOOT_LINE, "Adapter remove!",
                          "Update....Don't Remove device!", "Error Update-02 Erase error.",
                          COMMON_FAILURE));
  // The erase line counts as sent even though it got no valid reply.
  EXPECT_EQ(run.LinesSent(), 1u);
}

TEST(UpdateRunTest, RemovalDuringTheFileChoiceTakesTheKeyExchangeAsAnsweredAndFailsAtTheErase) {
  UpdateRig rig;
  rig.Ready();
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  run.Start();
  rig.Settle();
  rig.Unplug(0);
  run.PackageChosen(rig.Package(GOOD));
  rig.Settle();
  EXPECT_THAT(rig.view.Log(),
              ElementsAre(BOOT_LINE, "Adapter remove!", "Update....Don't Remove device!",
                          "Error Update-02 Erase error.", COMMON_FAILURE));
  // The key exchange is never requested once the adapter is gone.
  EXPECT_EQ(rig.Sent(CMD_BOOT_KEY), 0);
  EXPECT_FALSE(rig.session.PollTimerEnabled());
}

TEST(UpdateRunTest, TheSessionIsBusyForTheWholeRun) {
  UpdateRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  run.Start();
  rig.Settle();
  ASSERT_EQ(run.State(), UpdateRun::usWantPackage);
  EXPECT_TRUE(rig.session.Busy());

  // While the file dialog is open: a tick sends nothing, commands are refused,
  // a second run is refused without a line, an arrival waits.
  const std::size_t before = adapter.Records.size();
  rig.Run(rig.session.tmr1Timer());
  EXPECT_EQ(adapter.Records.size(), before);
  // Other commands are refused outright while the run holds the session.
  EXPECT_EQ(rig.Run(rig.session.imgReadClick()).Outcome, ocRefused);
  UpdateRun second(rig.session, rig.settings);
  second.Start();
  // The second run is refused at Start without adding a log line, as the log check below shows.
  EXPECT_EQ(second.Outcome().Outcome, ocRefused);
  rig.Plug();
  // The second adapter's arrival is only queued; the log still holds just the boot line.
  rig.Run(rig.session.jv1Arrival(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID));
  EXPECT_THAT(rig.view.Log(), ElementsAre(BOOT_LINE));

  int linesWhileBusy = 0;
  run.OnChange = [&] {
    // Counts the state changes during programming while the session is still busy; a match with
    // LineCount means busy held for every line.
    if (run.State() == UpdateRun::usProgramming && rig.session.Busy()) ++linesWhileBusy;
  };
  run.PackageChosen(rig.Package(GOOD));
  rig.Settle();
  EXPECT_EQ(static_cast<std::size_t>(linesWhileBusy), run.LineCount());
  EXPECT_FALSE(rig.session.Busy());
  // The deferred arrival is handled once the run has ended.
  rig.PumpUntilIdle();
  EXPECT_THAT(rig.view.Log(),
              ElementsAre(BOOT_LINE, "Update....Don't Remove device!", "Success Update!",
                          "Info:" + adapter.ProductString, "Adapter plug-in!"));
}

TEST(UpdateRunTest, InterruptBetweenLinesLeavesTheBootLoader) {
  UpdateRig rig;
  VirtualAdapter& adapter = rig.Ready();
  rig.Clear();
  UpdateRun run(rig.session, rig.settings);
  run.OnChange = [&] {
    // Interrupting at two lines sent stops the run before any record data is written, so the flash
    // stays empty.
    if (run.State() == UpdateRun::usProgramming && run.LinesSent() == 2) run.Interrupt();
  };
  run.Start();
  rig.Settle();
  run.PackageChosen(rig.Package(GOOD));
  rig.Settle();
  ASSERT_TRUE(run.Ended());
  EXPECT_EQ(run.Outcome().Outcome, ocFailed);
  EXPECT_THAT(rig.view.Log(),
              ElementsAre(BOOT_LINE, "Update....Don't Remove device!",
                          "Error Update-05 Update interrupted.", COMMON_FAILURE));
  // Even an interrupted run leaves the boot loader.
  EXPECT_FALSE(adapter.InBootLoader());
  EXPECT_EQ(adapter.Flash.WrittenCount(), 0u);
}

}  // namespace
}  // namespace servoprog::test
