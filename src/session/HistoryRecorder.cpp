#include "session/HistoryRecorder.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "common/Signals.h"

namespace servoprog {

namespace {

struct Entry {
  ServoInfo Servo;
  ParamBlock Block{};
  std::chrono::system_clock::time_point Time;
};

}  // namespace

// Everything the writer touches, shared with it, so a writer left behind by
// a bounded Finish never outlives what it uses.
struct HistoryRecorder::Shared {
  explicit Shared(History kept) : history(std::move(kept)) {}

  History history;  // the writer's alone once it runs
  std::function<std::chrono::system_clock::time_point()> now;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Entry> queue;
  std::size_t writing = 0;  // taken off the queue, not yet written
  bool stopping = false;
  std::vector<std::string> problems;
  Post post;
  std::function<void()> beforeWrite;

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || !queue.empty(); });
      if (queue.empty()) return;
      Entry entry = std::move(queue.front());
      queue.pop_front();
      ++writing;
      const std::function<void()> hook = beforeWrite;
      lock.unlock();
      if (hook) hook();
      history.Record(entry.Servo, entry.Block, entry.Time);
      lock.lock();
      --writing;
      changed.notify_all();
    }
  }

  // On the writer's thread, from History::Record.
  void Keep(const std::string& problem) {
    // Asked under the lock: once the recorder is gone, its owner never is.
    std::lock_guard lock(mutex);
    problems.push_back(problem);
    if (post) post();
  }
};

HistoryRecorder::HistoryRecorder(History history, Post post)
    : shared_(std::make_shared<Shared>(std::move(history))) {
  shared_->post = std::move(post);
  shared_->now = shared_->history.Now;
  Shared* shared = shared_.get();
  shared_->history.OnProblem = [shared](const std::string& problem) { shared->Keep(problem); };
  // Interrupts are taken by the front end's thread, never by the writer's:
  // their handler ends the program the way the front end expects.
  StartThreadWithoutInterrupts([keep = shared_] { keep->Run(); });
}

HistoryRecorder::~HistoryRecorder() {
  Finish();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->post = nullptr;
  }
  shared_->changed.notify_all();
}

void HistoryRecorder::Record(const ServoInfo& servo, const ParamBlock& block) {
  Entry entry{servo, block, shared_->now ? shared_->now() : std::chrono::system_clock::now()};
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(std::move(entry));
  }
  shared_->changed.notify_all();
}

bool HistoryRecorder::Finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  const bool written = shared_->changed.wait_for(lock, limit, [this] {
    return shared_->queue.empty() && shared_->writing == 0;
  });
  if (!written) {
    const std::size_t left = shared_->queue.size() + shared_->writing;
    shared_->problems.push_back(std::to_string(left) + " of the blocks read last were not written within " +
                                std::to_string(limit.count()) + " ms: " +
                                shared_->history.Root().string() + " does not answer");
  }
  return written;
}

void HistoryRecorder::Deliver() {
  std::vector<std::string> problems;
  {
    std::lock_guard lock(shared_->mutex);
    problems.swap(shared_->problems);
  }
  for (const std::string& problem : problems)
    if (OnProblem) OnProblem(problem);
}

void HistoryRecorder::SetBeforeWrite(std::function<void()> hook) {
  std::lock_guard lock(shared_->mutex);
  shared_->beforeWrite = std::move(hook);
}

}  // namespace servoprog
