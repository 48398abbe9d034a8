// The firmware update (imgUPFClick's run) as a state machine of its own, so
// that the window (one line per event-loop turn) and the command line (a
// loop) drive the same run and a test sees exactly when a dialog is wanted.
//
// A run is used once. Events go in: Start(), then PackageChosen(path) or PackageCancelled() when
// a package is wanted, Answer(confirmed) when the yes/no question is wanted,
// and Step() for each package line while programming. What the run wants
// next is State(); Progress() is the figure of the last line sent; Outcome()
// the result once ended. Every status-log line goes through the session's
// view as the run reaches it.
//
// The session is busy from Start() to the end: polls do nothing, other
// commands are refused, an adapter arrival waits for the end, and a removal
// is handled at once (the next line then fails as a missing reply makes it).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/Result.h"
#include "firmware/Package.h"
#include "session/Session.h"

namespace servoprog {

// Where the window places the yes/no dialog, relative to the main window.
constexpr int FORM2_OFFSET_LEFT = 170;
constexpr int FORM2_OFFSET_TOP = 200;

// The package settings the run decrypts with (never logged).
struct UpdateSettings {
  std::uint8_t KeyByte = PACKAGE_KEY_BYTE;
  std::uint8_t CheckByte = CONTAINER_CHECK_BYTE;
  // Pseudo-random bytes 0 to 254 for the key exchange and the fill; empty:
  // a generator seeded from the system's entropy source.
  BootRandom Random;
};

class UpdateRun {
 public:
  enum TUpdateState {
    usIdle,          // not started
    usWantPackage,   // waits for PackageChosen or PackageCancelled
    usWantAnswer,    // waits for Answer; Question() is the dialog's message
    usProgramming,   // waits for Step, once per package line
    usEnded,         // Outcome() holds the result
  };

  explicit UpdateRun(Session& session, UpdateSettings settings = {});
  // Leaves the session's busy state. A run not ended is simply dropped: call
  // Interrupt() first to leave the boot loader cleanly.
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Stops the poll and enters the boot loader. Refused without a log line
  // when the session is busy with another command; refused with
  // "Error :Please check connect of module!" when the adapter is not ready
  // or a poll is under way. Otherwise ends with the boot loader's verdict or
  // goes on to usWantPackage.
  void Start();
  // The user chose this package: it is read and decrypted in memory, the
  // session key agreed and the header checked; then either usWantAnswer,
  // usProgramming (the whole package validated) or ended.
  void PackageChosen(const std::filesystem::path& path);
  // The user cancelled the file choice: the boot loader is left, the
  // cancellation logged, and the poll restarted (nothing was erased).
  void PackageCancelled();
  // The dialog's Confirmed after it closed: non-zero is Yes. The run holds
  // Confirmed at 0 from the moment it asks, so a dialog closed without an
  // answer is No for this run whatever an earlier run was told.
  void Answer(int confirmed);
  // Sends one package line (its erase, then its write); after the last line
  // the run ends successfully. Does nothing unless usProgramming.
  void Step();
  // Asks the run to stop now, between two lines. Programming, it takes the
  // failure exit, so the boot loader is left; waiting for a package it ends
  // as a cancelled choice, waiting for an answer as a No. Ended runs ignore it.
  void Interrupt();

  TUpdateState State() const { return state_; }
  bool Ended() const { return state_ == usEnded; }
  // The yes/no dialog's message while usWantAnswer.
  const std::string& Question() const { return question_; }
  // The value the dialog's Confirmed must hold when it is shown: 0.
  int Confirmed() const { return confirmed_; }
  // The last progress figure: -1 before the first line, then j x 100 / lines
  // for line j, and 100 after a successful end.
  int Progress() const { return progress_; }
  // Package lines sent so far and the number of lines.
  std::size_t LinesSent() const { return next_; }
  std::size_t LineCount() const { return package_.LineCount; }
  // The result once ended: done, failed (with the reason) or refused.
  const Result& Outcome() const { return outcome_; }

 private:
  // Ends the run: the outcome kept, busy left. The poll restarts when asked.
  void End(Result outcome, bool restartPoll);
  // Leaves the boot loader, restarts the poll, logs `line` (unless empty)
  // and ends with a failure.
  void LeaveAndEnd(const std::string& line, const std::string& reason);
  // The erase and write failures: leave request, "Error Update,please check
  // connect.", the poll stays stopped.
  void CommonFailureExit(const std::string& reason);
  // From the header's model check on to programming or an earlier end.
  void CheckPackage();
  void BeginProgramming();
  void SucceedEnd();
  bool SendErase(const PackageLine& line);
  bool SendWrite(const PackageLine& line, std::size_t j);

  Session& session_;
  UpdateSettings settings_;
  std::optional<Session::BusyScope> busy_;
  TUpdateState state_ = usIdle;
  Result outcome_;
  bool modeSwitched_ = false;
  std::array<std::uint8_t, 2> servoModel_{};
  BootLine sessionKey_{};
  FirmwarePackage package_;
  std::string question_;
  int confirmed_ = 0;
  std::size_t next_ = 0;
  int progress_ = -1;
};

}  // namespace servoprog
