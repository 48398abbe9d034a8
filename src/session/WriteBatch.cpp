#include "session/WriteBatch.h"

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
  }
  return "";
}

BatchServo WriteAndReadBack(Session& session, const BatchSettings& settings) {
  BatchServo done;
  done.Servo = session.Servo();
  const auto start = session.Clk.Now();
  auto finish = [&] {
    done.Took = std::chrono::duration_cast<std::chrono::milliseconds>(session.Clk.Now() - start);
    return done;
  };
  if (settings.Prepare) {
    const Result prepared = settings.Prepare(session);
    if (!prepared) {
      done.Outcome = boWriteFailed;
      done.Reason = prepared.Reason;
      return finish();
    }
  }
  // An interrupt while the controls were prepared (a read of the servo) ends
  // the batch: nothing may reach the servo after it.
  if (settings.Stop && settings.Stop()) {
    done.Outcome = boWriteFailed;
    done.Reason = "interrupted before the write; nothing was written";
    return finish();
  }
  const Result written = session.img5Click();
  if (!written) {
    done.Outcome = boWriteFailed;
    done.Reason = written.Reason;
    return finish();
  }
  const ParamBlock sent = session.ParamImage;
  // Read, as the user's Read command: the block read back also reaches the
  // history, and the controls show what the servo now holds.
  const Result read = session.imgReadClick();
  if (!read || !session.LastReadBlock) {
    done.Outcome = boReadBackFailed;
    done.Reason = read.Reason;
    return finish();
  }
  done.Servo = session.Servo();
  if (*session.LastReadBlock != sent) {
    done.Outcome = boReadBackDiffers;
    done.Differences = DiffBlocks(sent, *session.LastReadBlock, session.ServoKind);
  }
  return finish();
}

std::vector<BatchServo> RunWriteBatch(Session& session, AdapterWatch& watch,
                                      const BatchSettings& settings) {
  std::vector<BatchServo> servos;
  for (;;) {
    if (settings.Stop && settings.Stop()) break;
    servos.push_back(WriteAndReadBack(session, settings));
    if (settings.Done) settings.Done(servos.back());
    if (settings.Count > 0 && static_cast<int>(servos.size()) >= settings.Count) break;
    if (settings.Stop && settings.Stop()) break;
    if (settings.Waiting) settings.Waiting();
    if (watch.WaitForNextServo(settings.Stop) != AdapterWatch::wrServo) break;
  }
  return servos;
}

}  // namespace servoprog
