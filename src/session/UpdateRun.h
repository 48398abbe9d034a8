// The firmware update (imgUPFClick's run) as an operation: a coroutine that
// talks to the boot loader without ever blocking, stops where it needs the
// user (a package, a yes/no answer), and ends with a Result. The window, the
// command line and tests drive the same run: they start it, wake the
// session's link when a reply or deadline comes (see Runner.h), and answer
// when State() asks.
//
// A run is used once. Start(); then PackageChosen(path) or PackageCancelled()
// while usWantPackage; Answer(confirmed) while usWantAnswer. OnChange is told
// at each of those states and at the end. Every status-log line goes through
// the session's view as the run reaches it.
//
// The session is busy from the boot entry to the end: polls do nothing,
// other commands are refused, an adapter arrival waits for the end, and a
// removal is handled at once (the next line then fails as a missing reply
// makes it).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/Result.h"
#include "common/Task.h"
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
    usEntering,      // entering the boot loader
    usWantPackage,   // waits for PackageChosen or PackageCancelled
    usChecking,      // the package read, the session key agreed, the header checked
    usWantAnswer,    // waits for Answer; Question() is the dialog's message
    usProgramming,   // sending the package lines
    usLeaving,       // leaving the boot loader after a failure or an interrupt
    usEnded,         // Outcome() holds the result
  };

  explicit UpdateRun(Session& session, UpdateSettings settings = {});
  // A run not ended is abandoned where it stands (its conversation dropped,
  // the busy state left): call Interrupt() and let it end to leave the boot
  // loader cleanly.
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Stops the poll and enters the boot loader. Refused without a log line
  // when the session is busy with another command; refused with
  // "Error :Please check connect of module!" when the adapter is not ready
  // or a poll is under way. Otherwise ends with the boot loader's verdict or
  // goes on to usWantPackage. Runs until its first wait.
  void Start();
  // The user chose this package: it is read, decrypted in memory and parsed
  // on a thread of its own (the run waits meanwhile, see
  // AdapterLink::RunAside), the session key agreed and the header checked;
  // then either usWantAnswer, usProgramming (the whole package validated) or
  // ended.
  void PackageChosen(const std::filesystem::path& path);
  // The user cancelled the file choice: the boot loader is left, the
  // cancellation logged, and the poll restarted (nothing was erased).
  void PackageCancelled();
  // The dialog's Confirmed after it closed: non-zero is Yes. The run holds
  // Confirmed at 0 from the moment it asks, so a dialog closed without an
  // answer is No for this run whatever an earlier run was told.
  void Answer(int confirmed);
  // Asks the run to stop. Programming, it finishes the line under way and
  // then takes the failure exit, so the boot loader is left; waiting for a
  // package it ends as a cancelled choice, waiting for an answer as a No.
  // Ended runs ignore it.
  void Interrupt();

  // Told whenever the run reaches usWantPackage, usWantAnswer or usEnded,
  // and after each line's progress figure: a front end shows the dialog,
  // the figure, or the end. Called from inside the run: it must not destroy
  // the run; it may answer it.
  std::function<void()> OnChange;

  TUpdateState State() const { return state_; }
  bool Ended() const { return state_ == usEnded; }
  // The state's name, for traces and front ends: "entering the boot loader", ...
  static const char* StateName(TUpdateState state);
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
  Task<void> Body();
  // Ends the run: the outcome kept, busy left. The poll restarts when asked.
  void End(Result outcome, bool restartPoll);
  // Leaves the boot loader, restarts the poll, logs `line` (unless empty)
  // and ends with a failure.
  Task<void> LeaveAndEnd(std::string line, std::string reason,
                         std::optional<Hint> hint = std::nullopt);
  // The erase and write failures: leave request, "Error Update,please check
  // connect.", the poll stays stopped.
  Task<void> CommonFailureExit(std::string reason);
  // After the package is chosen: read, key exchange, checks, the question.
  Task<void> TakePackage();
  // From the header's model check on to programming or an earlier end.
  Task<void> CheckPackage();
  Task<void> Program();
  Task<void> SucceedEnd();
  Task<bool> SendErase(const PackageLine& line);
  Task<bool> SendWrite(const PackageLine& line, std::size_t j);
  // Waits for the user's answer (PackageChosen, PackageCancelled, Answer).
  Task<void> WaitForUser(TUpdateState state);
  void Changed();

  Session& session_;
  UpdateSettings settings_;
  Task<void> body_;
  std::optional<Session::BusyScope> busy_;
  TUpdateState state_ = usIdle;
  Result outcome_;
  bool modeSwitched_ = false;
  bool interrupted_ = false;
  std::optional<std::filesystem::path> chosen_;
  std::array<std::uint8_t, 2> servoModel_{};
  BootLine sessionKey_{};
  FirmwarePackage package_;
  std::string question_;
  int confirmed_ = 0;
  std::size_t next_ = 0;
  int progress_ = -1;
  // An erase request went out: a failure from then on leaves the firmware incomplete.
  bool erased_ = false;
  // This run marked the session's UpdateRunning (a refused run never does).
  bool marked_ = false;
};

}  // namespace servoprog
