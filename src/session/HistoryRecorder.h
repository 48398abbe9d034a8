// Keeps the blocks a session reads in its history without making the reader
// wait for the disk: each record (servo, block, the time it was read) goes
// into a queue that a thread of the recorder's own writes, in order, through
// History::Record (the same files, the same exclusive publish, the same
// flushes). A record costs the caller a copy and a wake-up.
//
// Nothing queued is lost: Finish(), and the destructor, wait until the queue
// is written. The wait is bounded: a disk that hangs longer than the limit
// (a dead network mount) is left to its thread, which keeps what it needs
// alive on its own and writes the rest if it ever can; what was still queued
// is then named as a problem.
//
// Problems of the history reach the caller's thread only: the writer keeps
// them, asks the owner through `post` to call Deliver() on its own thread
// (a front end with an event loop queues it there), and Deliver() hands them
// to OnProblem. A front end without one calls Deliver() when it suits it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "params/ParamBlock.h"
#include "session/History.h"
#include "session/Session.h"

namespace servoprog {

class HistoryRecorder {
 public:
  // Asks the owner to call Deliver() on its thread; called on the writer's,
  // never after the recorder is destroyed. It must not call the recorder.
  using Post = std::function<void()>;

  // Writes into `history` (its OnProblem is the recorder's from now on; its
  // Now stamps each record when it is taken).
  explicit HistoryRecorder(History history, Post post = {});
  ~HistoryRecorder();
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  // Queues the block, stamped with the time now, and returns at once.
  void Record(const ServoInfo& servo, const ParamBlock& block);

  // Waits until every record queued so far is written, at most `limit`.
  // Returns false when the limit passed first.
  bool Finish(std::chrono::milliseconds limit = DEFAULT_LIMIT);

  // Hands the problems kept since the last call to OnProblem, in order.
  void Deliver();

  // Told, on the thread that calls Deliver(), what the history could not
  // keep (the history says each once).
  std::function<void(const std::string& problem)> OnProblem;

  // Runs on the writer's thread before each record is written (tests hold
  // the writer with it). Set it before the first Record.
  void SetBeforeWrite(std::function<void()> hook);

  static constexpr std::chrono::milliseconds DEFAULT_LIMIT{10000};

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace servoprog
