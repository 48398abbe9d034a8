// A batch of servos written alike: the servo plugged in is written, its block
// read back and compared with what was written, then the batch waits for it
// to be unplugged and the next one plugged in. A servo that fails is
// reported and the batch goes on. The front end says how the controls are
// prepared for each servo (a file opened, settings applied) and when to stop.
//
// The batch is an operation on a Runner: each servo is one command of the
// runner (prepare, write, read back, compare), and between two servos the
// runner goes on scanning, polling and attaching as it always does, so an
// adapter unplugged and plugged in again with the next servo is picked up
// like any arrival. Nothing here waits: the batch moves on when the runner
// ends its command or settles a poll, attach or removal.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "common/Task.h"
#include "params/ParamDiff.h"
#include "session/Runner.h"
#include "session/Session.h"

namespace servoprog {

enum TBatchOutcome {
  boOk,               // written, and read back as written
  boWriteFailed,      // not prepared, or the write failed
  boReadBackFailed,   // written, but the block could not be read back
  boReadBackDiffers,  // written, and read back with differences
  boOtherKind,        // of another kind than the batch's first servo: not written
};

struct BatchServo {
  ServoInfo Servo;
  TBatchOutcome Outcome = boOk;
  // Why it failed, in words; empty when ok.
  std::string Reason;
  // What the read-back holds against what was written (boReadBackDiffers).
  std::vector<ParamChange> Differences;
  // Clock time from the start of this servo's preparation to the end of its
  // read-back.
  std::chrono::milliseconds Took{0};
};

// "ok", "write failed (...)", "read-back failed (...)",
// "read-back differs at angle, byte 90", "not written (...)".
std::string BatchOutcomeText(const BatchServo& servo);

struct BatchSettings {
  // Puts into the controls what is to be written to the identified servo
  // (the session is idle; it may talk to the servo, as a Read does); a
  // failure counts as a failed write, and nothing is sent.
  std::function<Task<Result>(Session& session)> Prepare;
  // Writes the prepared servo; empty: the Write command. A front end whose
  // write operation prepares the controls itself gives it here (and no
  // Prepare); it asks Stop itself before the first report.
  std::function<Task<Result>(Session& session)> Write;
  // How many servos to write; 0: until stopped.
  int Count = 0;
  // Asked before each servo, before each write, once a servo is done and at
  // each step of the wait for the next; true ends the batch there, and
  // nothing more is written.
  std::function<bool()> Stop;
  // Told about each servo once it is done, in order.
  std::function<void(const BatchServo& servo)> Done;
  // Told when the batch starts waiting for the next servo.
  std::function<void()> Waiting;
};

class WriteBatch {
 public:
  enum TBatchState {
    bsIdle,         // not started
    bsPreparing,    // the controls prepared for the servo in hand
    bsWriting,      // the servo written
    bsReadingBack,  // its block read back
    bsComparing,    // the read-back compared with what was written
    bsWaiting,      // waiting for the servo to go and the next one to come
    bsEnded,        // Servos() holds every servo handled
  };

  // The batch commands `session` through `runner`, which it watches
  // (Runner::OnSettled, chained to whatever was set there before) until it
  // is destroyed.
  WriteBatch(Session& session, Runner& runner, BatchSettings settings);
  // A batch not ended is abandoned where it stands: the command in flight is
  // dropped (Runner::Abandon), for a program that is ending.
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  // Starts with the servo the session has identified: its kind is the
  // batch's kind. A servo of any other kind is reported boOtherKind and
  // never written.
  void Start();
  // Asks Stop now and ends the batch if it says so while the batch waits for
  // the next servo (a driver woken by an interrupt calls it; otherwise the
  // wait asks only when the runner settles something).
  void CheckStop();

  // Told at every state change and at the end.
  std::function<void()> OnChange;

  TBatchState State() const { return state_; }
  bool Ended() const { return state_ == bsEnded; }
  // The state's name, for traces and front ends: "writing", ...
  static const char* StateName(TBatchState state);
  // The kind of the batch's first servo (skNone before Start()).
  TServoKind Kind() const { return kind_; }
  // Every servo handled so far, in order.
  const std::vector<BatchServo>& Servos() const { return servos_; }
  // Servos written and read back as written.
  int OkCount() const;
  // Servos handled but not ok.
  int FailedCount() const { return static_cast<int>(servos_.size()) - OkCount(); }
  // 1 when any servo handled was not ok, else 0.
  int Status() const { return FailedCount() > 0 ? 1 : 0; }
  // Stop ended the batch; and where: while it waited for the next servo (a
  // normal end) or before the first servo or with a servo in hand.
  bool Stopped() const { return stopped_; }
  bool StoppedWhileWaiting() const { return stoppedWhileWaiting_; }

 private:
  // Starts the servo the session has identified now.
  void NextServo();
  Task<Result> WriteServo();
  void ServoDone();
  void Settled();
  bool AskStop() const { return settings_.Stop && settings_.Stop(); }
  void SetState(TBatchState state);
  void End(bool stopped);

  Session& session_;
  Runner& runner_;
  BatchSettings settings_;
  std::function<void()> previousSettled_;
  TBatchState state_ = bsIdle;
  TServoKind kind_ = skNone;
  std::vector<BatchServo> servos_;
  BatchServo current_;
  std::chrono::steady_clock::time_point started_{};
  // Waiting: a settle has seen the servo in hand gone (no servo, or no
  // adapter), so the next servo present is a new one.
  bool gone_ = false;
  // The servo's command started (the runner did not refuse it).
  bool ran_ = false;
  bool stopped_ = false;
  bool stoppedWhileWaiting_ = false;
};

}  // namespace servoprog
