#include "session/WriteBatch.h"

#include <utility>

#include "params/ParamNames.h"

namespace servoprog {

std::string BatchOutcomeText(const BatchServo& servo) {
  auto withReason = [&servo](const char* text) {
    return servo.Reason.empty() ? std::string(text) : std::string(text) + " (" + servo.Reason + ")";
  };
  switch (servo.Outcome) {
    case boOk:
      return "ok";
    case boWriteFailed:
      return withReason("write failed");
    case boReadBackFailed:
      return withReason("read-back failed");
    case boReadBackDiffers: {
      std::string where;
      for (const ParamChange& change : servo.Differences)
        where += (where.empty() ? "" : ", ") + change.Name;
      return "read-back differs at " + where;
    }
    case boOtherKind:
      return withReason("not written");
  }
  return "";
}

WriteBatch::WriteBatch(Session& session, Runner& runner, BatchSettings settings)
    : session_(session), runner_(runner), settings_(std::move(settings)) {
  previousSettled_ = runner_.OnSettled;
  runner_.OnSettled = [this] {
    if (previousSettled_) previousSettled_();
    Settled();
  };
}

WriteBatch::~WriteBatch() {
  runner_.OnSettled = previousSettled_;
  // Our command, if one is in flight, must not call back into a batch that
  // is gone.
  if (state_ == bsPreparing || state_ == bsWriting || state_ == bsReadingBack ||
      state_ == bsComparing)
    runner_.Abandon();
}

const char* WriteBatch::StateName(TBatchState state) {
  switch (state) {
    case bsIdle:
      return "not started";
    case bsPreparing:
      return "preparing";
    case bsWriting:
      return "writing";
    case bsReadingBack:
      return "reading back";
    case bsComparing:
      return "comparing";
    case bsWaiting:
      return "waiting for the next servo";
    case bsEnded:
      return "ended";
  }
  return "";
}

int WriteBatch::OkCount() const {
  int ok = 0;
  for (const BatchServo& servo : servos_) ok += servo.Outcome == boOk;
  return ok;
}

void WriteBatch::SetState(TBatchState state) {
  state_ = state;
  if (OnChange) OnChange();
}

void WriteBatch::End(bool stopped) {
  stopped_ = stopped;
  SetState(bsEnded);
}

void WriteBatch::Start() {
  if (state_ != bsIdle) return;
  if (session_.AdapterReady && session_.ServoPresent && !session_.PollBusy) {
    NextServo();
    return;
  }
  // Nothing identified yet: the first servo that comes starts the batch.
  gone_ = true;
  SetState(bsWaiting);
}

void WriteBatch::CheckStop() {
  if (state_ != bsWaiting || !AskStop()) return;
  stoppedWhileWaiting_ = !servos_.empty();
  End(true);
}

void WriteBatch::NextServo() {
  if (AskStop()) {
    // Before the first servo the batch has done nothing: an interruption.
    // Later it came while the batch waited.
    stoppedWhileWaiting_ = !servos_.empty();
    End(true);
    return;
  }
  if (kind_ == skNone) kind_ = session_.ServoKind;
  current_ = BatchServo{};
  current_.Servo = session_.Servo();
  started_ = session_.Clk.Now();
  if (session_.ServoKind != kind_) {
    // Written, it would get bytes laid out for another kind of servo.
    current_.Outcome = boOtherKind;
    current_.Reason = "a " + KindName(session_.ServoKind) + " servo in a batch of " +
                      KindName(kind_) + " servos";
    ServoDone();
    return;
  }
  ran_ = false;
  SetState(bsPreparing);
  runner_.Start(WriteServo(), [this](const Result& result) {
    if (!ran_) {
      // The runner refused to start it: nothing reached the servo.
      current_.Outcome = boWriteFailed;
      current_.Reason = result.Reason;
    }
    ServoDone();
  });
}

Task<Result> WriteBatch::WriteServo() {
  ran_ = true;
  auto fail = [this](TBatchOutcome outcome, const Result& result) {
    current_.Outcome = outcome;
    current_.Reason = result.Reason;
    return result;
  };
  if (settings_.Prepare) {
    const Result prepared = co_await settings_.Prepare(session_);
    if (!prepared) co_return fail(boWriteFailed, prepared);
  }
  // An interrupt while the controls were prepared (a read of the servo) ends
  // the batch: nothing may reach the servo after it.
  if (AskStop())
    co_return fail(boWriteFailed,
                   Result::Failed("interrupted before the write; nothing was written"));
  SetState(bsWriting);
  Task<Result> write;
  if (settings_.Write)
    write = settings_.Write(session_);
  else
    write = session_.img5Click();
  const Result written = co_await std::move(write);
  if (!written) co_return fail(boWriteFailed, written);
  const ParamBlock sent = session_.ParamImage;
  // The read-back follows the write even when a stop was asked meanwhile: a
  // servo written is reported with what it now holds. It is the user's Read:
  // the block also reaches the history, and the controls show the servo.
  SetState(bsReadingBack);
  const Result read = co_await session_.imgReadClick();
  if (!read || !session_.LastReadBlock) co_return fail(boReadBackFailed, read);
  SetState(bsComparing);
  current_.Servo = session_.Servo();
  if (*session_.LastReadBlock != sent) {
    current_.Outcome = boReadBackDiffers;
    current_.Differences = DiffBlocks(sent, *session_.LastReadBlock, session_.ServoKind);
  }
  co_return Result::Done();
}

void WriteBatch::ServoDone() {
  current_.Took =
      std::chrono::duration_cast<std::chrono::milliseconds>(session_.Clk.Now() - started_);
  servos_.push_back(current_);
  if (settings_.Done) settings_.Done(servos_.back());
  // A stop asked while this servo was in hand ends the batch with it, the
  // last servo of a count included.
  if (AskStop()) {
    End(true);
    return;
  }
  if (settings_.Count > 0 && static_cast<int>(servos_.size()) >= settings_.Count) {
    End(false);
    return;
  }
  gone_ = false;
  SetState(bsWaiting);
  if (settings_.Waiting) settings_.Waiting();
}

void WriteBatch::Settled() {
  if (state_ != bsWaiting) return;
  if (AskStop()) {
    stoppedWhileWaiting_ = !servos_.empty();
    End(true);
    return;
  }
  // The servo in hand is gone once its adapter is: an adapter unplugged and
  // plugged in again is polled afresh, and no poll in between sees an empty
  // bench.
  if (!session_.AdapterReady) {
    gone_ = true;
    return;
  }
  // A failed poll says nothing about the servo.
  if (session_.PollBusy) return;
  if (!session_.ServoPresent) {
    gone_ = true;
    return;
  }
  if (gone_) NextServo();
}

}  // namespace servoprog
