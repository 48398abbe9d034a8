// The session: the program state that lives for the whole run (the held
// adapter, its readiness, the two shared report buffers, the presence flags,
// the parameter block and controls) and the operations on it: start-up,
// presence, and the commands. Kept in one object, not in globals, so
// independent sessions can coexist.
//
// Everything runs on one thread. Each conversation with the device is a
// coroutine (a Task) that a driver resumes when its reply or deadline comes
// (see Runner.h); the busy state below keeps two of them from interleaving
// device traffic.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/Clock.h"
#include "common/Result.h"
#include "device/AdapterLender.h"
#include "device/Framing.h"
#include "session/Hints.h"
#include "session/View.h"
#include "params/ParamFile.h"
#include "params/ParamPages.h"
#include "params/ServoKind.h"

namespace servoprog {

// The first line of the status log.
constexpr const char* VERSION_TEXT = "V21.09";

class UpdateRun;

// What the session knows of the identified servo, as the information labels
// show it: kind, firmware text ("V01130A"), name and production date
// ("2021/9/3"); an empty text is not known.
struct ServoInfo {
  TServoKind Kind = skNone;
  std::string Firmware;
  std::string Name;
  std::string Date;
};

class Session : public AdapterLink {
 public:
  // `decimalSeparator` is the front end's locale separator of the label numbers,
  // fixed before the first label is written.
  explicit Session(SessionView& view, Clock& clock = DefaultClock(), char decimalSeparator = '.');

  SessionView& View;

  // The held adapter, its readiness, the report buffers, the reply time-out
  // and the transfers come from AdapterLink.

  // Start-up's part of the session: the not-connected indicator, the small
  // memo cleared, the six information captions at their prefixes, and the
  // first log line VERSION_TEXT. The controls' initial labels are already
  // set by Pages' constructor.
  void StartUp();
  // Gives the held adapter back, if any (the window's teardown). Nothing is
  // logged or shown: the program is ending.
  void ReleaseAdapter();

  // --- One thing at a time ---

  // A command or an update run is under way. Meanwhile the poll does nothing,
  // other commands are refused (result ocRefused, nothing logged), an adapter
  // arrival waits until the run ends, and a removal is handled at once, so
  // the run's next transfer fails as a removal would make it.
  bool Busy() const { return busy_ > 0; }
  // What the conversation in flight is doing, in words ("reading the
  // servo's parameters"); empty when none runs. For a front end's progress
  // display and traces.
  const std::string& Activity() const { return activity_; }
  // Names what the session does from now on, until the next call or the end
  // of the operation (an empty text).
  void SetActivity(std::string text) { activity_ = std::move(text); }
  // Names the activity for its lifetime (the poll and the attach, which
  // hold no busy state).
  class ActivityScope {
   public:
    ActivityScope(Session& session, std::string text) : session_(session) {
      session_.SetActivity(std::move(text));
    }
    ~ActivityScope() { session_.SetActivity(""); }
    ActivityScope(const ActivityScope&) = delete;
    ActivityScope& operator=(const ActivityScope&) = delete;

   private:
    Session& session_;
  };
  // Marks the session busy for its lifetime; an arrival deferred meanwhile is
  // left for TakeDeferredArrival().
  class BusyScope {
   public:
    explicit BusyScope(Session& session);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    Session& session_;
  };

  // --- Adapter and servo presence (Presence.cpp) ---

  // Where adapters come from; must be set before the first arrival.
  AdapterLender* jv1 = nullptr;
  // The last adapter arrival left a device held.
  bool AdapterCheckedOut = false;
  // The last attach succeeded, so a removal is to be logged.
  bool AdapterAnnounced = false;
  // A poll started and has not completed; no device command runs meanwhile.
  bool PollBusy = false;
  // The latest and the previous completed poll saw a servo of a known kind.
  bool ServoPresent = false;
  bool ServoWasPresent = false;
  TServoKind ServoKind = skNone;
  std::string ServoName;
  // The identified servo: ServoKind with the details the captions show.
  ServoInfo Servo() const;
  // Why the held adapter is not ready, for a front end to explain; empty
  // when it is ready or none is held.
  std::string AdapterProblem;
  // The controls hold the block decoded from the servo identified now: set
  // by the decode after "Servo plug-in!" and by Read, cleared when a new
  // servo is announced, the servo or adapter goes away, or Open loads a file.
  bool ControlsFromServo = false;
  // Why the latest poll's exchange failed (the adapter stopped answering);
  // tfNone when it exchanged, and again once the adapter is attached or gone.
  TTransferFailure PollFailure = tfNone;
  // The 300 ms poll timer runs (the front end calls tmr1Timer while it does).
  bool PollTimerEnabled() const { return tmr1Enabled_; }

  // A device with these IDs arrived. Only the adapter's IDs are acted on.
  // While busy the arrival is only noted (TakeDeferredArrival).
  Task<void> jv1Arrival(std::uint16_t vendorId, std::uint16_t productId);
  // An adapter arrival came while busy and has not been handled; clears it.
  bool TakeDeferredArrival() { return std::exchange(arrivalDeferred_, false); }
  // Initialises the held adapter and announces it; silent when that fails,
  // leaving the reason in AdapterProblem.
  Task<void> AttachAdapter();
  // Brings the held adapter into its working mode; true when it is in it.
  // On false AdapterProblem says why (the read failed, or the mode found).
  Task<bool> InitAdapter();
  // Marks the adapter not ready and blanks the servo information.
  void ResetAdapterState();
  // The device with this path went away; acts only when it is the held adapter.
  void jv1DeviceUnplug(const std::string& departingPath);
  // One identify poll. Does nothing while Busy(). A poll whose exchange
  // fails stops there and leaves PollBusy set (so commands refuse) until a
  // later poll completes; the other presence state is unchanged.
  Task<void> tmr1Timer();

  // --- Parameters and the commands on them (Commands.cpp) ---

  // The block that Write sends, Open fills and Save stores; zero at start.
  ParamBlock ParamImage{};
  // The controls of the two parameter pages.
  ParamPages Pages;

  // The block the last Read got from the servo (any kind, type 2 included),
  // kept for saving it byte for byte; empty until a Read succeeded.
  std::optional<ParamBlock> LastReadBlock;

  // The servo's parameter block as last known: what the last read of it got
  // (the read after "Servo plug-in!", Read, the read before a write), or what
  // the last successful Write sent. Empty without an identified servo, before
  // its first read, and after a Default or a failed write, which leave the
  // servo holding something not known here.
  std::optional<ParamBlock> KnownBlock() const;
  // Stores KnownBlock() byte for byte (no controls merged) in the chosen file,
  // atomically. Logs nothing; refused when no block is known, and on failure
  // nothing changes and the result says why.
  Result SaveKnownBlock(const std::filesystem::path& path) const;
  // An identified servo whose last poll succeeded: the commands on it may run.
  bool ServoReady() const { return ServoPresent && !PollBusy; }

  // Called with every parameter block the session's own commands read from a
  // servo: the read after "Servo plug-in!", Read, and the read Write makes
  // before it merges (so also the Read of a firmware update). Called only
  // after the whole block arrived, with the servo as Servo() shows it, its
  // name and date taken from that block. It costs no device traffic and logs
  // nothing; it must not run a command of this session. Empty: nobody is told.
  std::function<void(const ServoInfo& servo, const ParamBlock& block)> OnBlockRead;

  // Told of each hint the operations give (Hints.h): advice that goes beside
  // the status log, never into it. Empty: nobody is told.
  std::function<void(const Hint& hint)> OnHint;
  // Gives `hint` to OnHint, if set.
  void GiveHint(const Hint& hint) const {
    if (OnHint) OnHint(hint);
  }
  // A firmware update is under way (its own Read included): its failures
  // have hints of their own.
  bool UpdateRunning = false;

  // Each command logs exactly its status-log lines and returns the same
  // outcome as a result: done, failed (with the transfer's reason) or
  // refused (not started: adapter not ready, poll busy, no servo, Busy()).

  // Read: identifies the servo and decodes its block into the controls.
  // ParamImage is left alone. Done also for a type-2 servo, which logs
  // nothing. On a failed block read the new kind and firmware caption stay.
  Task<Result> imgReadClick();
  // Write: reads the servo's block, merges the controls into it, writes it.
  // After a failed read nothing is sent and ParamImage is unchanged; after a
  // failed write ParamImage holds the merged block that was being sent.
  Task<Result> img5Click();
  // Factory default. Refused silently (nothing logged) without a ready adapter.
  Task<Result> vgcrnrbtnCornerButton9Click();
  // Open: loads the parameter file the user chose into ParamImage and shows it
  // on the page of ServoKind. Logs nothing; on failure nothing changes and the
  // result says why (file name and reason).
  Result imgOpenClick(const std::filesystem::path& path);
  // Load: puts a block kept earlier (a history entry) into ParamImage and
  // shows it on the page of ServoKind, as Open does with a file. Logs
  // nothing; refused while Busy().
  Result LoadBlock(const ParamBlock& block);
  // Save: merges the controls of ServoKind into ParamImage and stores it in the
  // chosen file, atomically. Logs nothing; on failure nothing changes and the
  // result says why.
  Result imgSaveClick(const std::filesystem::path& path);

 private:
  // The firmware update stops and restarts the poll timer as its steps say.
  friend class UpdateRun;

  void SetPollTimer(bool enabled);
  void ResetInfoCaptions();
  Task<void> IdentifyNewServo(const Report& reply);
  // Keeps a block just read from the servo as the known one and hands it to
  // OnBlockRead, if set.
  void BlockRead(const ParamBlock& block);
  // The refusal of a command that finds the session busy.
  static Result BusyRefusal();
  // A failed command's result, naming the transfer's failure.
  Result TransferFailed(const std::string& what) const;

  // The servo's details as last shown in the captions.
  void SetFirmwareText(TInfoLabel label, const std::string& version);
  void SetNameText(TInfoLabel label, const std::string& name);
  void SetDateText(TInfoLabel label, const std::string& date);

  bool tmr1Enabled_ = false;
  std::optional<ParamBlock> knownBlock_;
  // The adapter-silent hint was given and the adapter has not answered since.
  bool silenceHinted_ = false;
  std::string firmware_, name_, date_;
  int busy_ = 0;
  std::string activity_;
  // An adapter arrival that came while busy, handled when the run ends.
  bool arrivalDeferred_ = false;
};

}  // namespace servoprog
