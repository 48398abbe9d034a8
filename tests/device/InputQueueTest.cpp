// The reader thread behind a device whose read waits: reports in order and
// normalized, each announced, a failure reported after what was queued, and
// the reader joined before the queue is gone, even in the middle of a slice.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "device/Commands.h"
#include "device/InputQueue.h"

namespace servoprog::test {
namespace {

using namespace std::chrono_literals;

// Only a guard against a hang: every wait below ends as soon as its event comes.
constexpr auto GUARD = 10s;

// A device as the reader sees it: each read waits up to its slice for the
// next item the test feeds. An empty item is a failed read.
class FakeDevice {
 public:
  void Feed(std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    items_.push_back(std::move(bytes));
    changed_.notify_all();
  }
  void Fail() { Feed({}); }

  int Read(std::uint8_t* buffer, std::size_t size, int milliseconds) {
    std::unique_lock<std::mutex> hold(lock_);
    ++calls_;
    inside_ = true;
    changed_.notify_all();
    changed_.wait_for(hold, std::chrono::milliseconds(milliseconds),
                      [this] { return !items_.empty(); });
    inside_ = false;
    changed_.notify_all();
    if (items_.empty()) return 0;
    const std::vector<std::uint8_t> item = std::move(items_.front());
    items_.pop_front();
    if (item.empty()) return -1;
    std::copy_n(item.begin(), std::min(size, item.size()), buffer);
    return static_cast<int>(item.size());
  }

  // Waits until a read is running.
  bool WaitInside() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, GUARD, [this] { return inside_; });
  }
  // Waits until every item fed has been read.
  bool WaitDrained() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, GUARD, [this] { return items_.empty() && !inside_; });
  }
  bool Inside() {
    std::lock_guard<std::mutex> hold(lock_);
    return inside_;
  }
  int Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> items_;
  bool inside_ = false;
  int calls_ = 0;
};

// Counts the notify calls, which come from the reader thread.
class Notices {
 public:
  std::function<void()> Function() {
    return [this] {
      std::lock_guard<std::mutex> hold(lock_);
      ++count_;
      changed_.notify_all();
    };
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, GUARD, [&] { return count_ >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A report of `size` bytes: REPORT_ID, then `tag`, then 3, 4, 5, ...
std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t tag) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  bytes[0] = REPORT_ID;
  bytes[1] = tag;
  return bytes;
}

struct QueueRig {
  FakeDevice device;
  Notices notices;
  std::unique_ptr<InputQueue> queue;
  explicit QueueRig(std::chrono::milliseconds slice = 20ms) {
    queue = std::make_unique<InputQueue>(
        [this](std::uint8_t* buffer, std::size_t size, int ms) {
          return device.Read(buffer, size, ms);
        },
        slice);
    queue->SetNotify(notices.Function());
  }
};

TEST(InputQueueTest, DeliversNormalizedReportsInOrderAndAnnouncesEach) {
  QueueRig rig;
  Report report{};
  EXPECT_EQ(rig.queue->Take(report).Status, ioTimedOut);
  rig.device.Feed(Bytes(REPORT_SIZE, 1));
  rig.device.Feed(Bytes(REPORT_SIZE - 1, 2));  // the ID left out: data 2, 1, 2, ...
  rig.device.Feed(Bytes(REPORT_SIZE, 3));
  ASSERT_TRUE(rig.notices.WaitFor(3));

  ASSERT_TRUE(rig.queue->Take(report));
  EXPECT_EQ(report[1], 1);
  EXPECT_EQ(report[63], 64);
  ASSERT_TRUE(rig.queue->Take(report));
  EXPECT_EQ(report[0], REPORT_ID);
  EXPECT_EQ(report[1], REPORT_ID);
  EXPECT_EQ(report[2], 2);
  ASSERT_TRUE(rig.queue->Take(report));
  EXPECT_EQ(report[1], 3);
  const Report last = report;
  EXPECT_EQ(rig.queue->Take(report).Status, ioTimedOut);
  EXPECT_EQ(report, last) << "a failed take leaves the report alone";
}

TEST(InputQueueTest, ClearDiscardsWhatCameSoFarOnly) {
  QueueRig rig;
  rig.device.Feed(Bytes(REPORT_SIZE, 1));
  rig.device.Feed(Bytes(REPORT_SIZE, 2));
  ASSERT_TRUE(rig.notices.WaitFor(2));
  rig.queue->Clear();
  Report report{};
  EXPECT_EQ(rig.queue->Take(report).Status, ioTimedOut);
  rig.device.Feed(Bytes(REPORT_SIZE, 3));
  ASSERT_TRUE(rig.notices.WaitFor(3));
  ASSERT_TRUE(rig.queue->Take(report));
  EXPECT_EQ(report[1], 3);
}

TEST(InputQueueTest, FailureComesAfterTheQueuedReportsAndEndsTheReader) {
  QueueRig rig;
  rig.device.Feed(Bytes(REPORT_SIZE, 1));
  rig.device.Feed(Bytes(REPORT_SIZE, 2));
  rig.device.Fail();
  ASSERT_TRUE(rig.notices.WaitFor(3)) << "the failure is announced too";
  Report report{};
  ASSERT_TRUE(rig.queue->Take(report));
  EXPECT_EQ(report[1], 1);
  // Clearing drops reports, not the failure.
  rig.queue->Clear();
  EXPECT_EQ(rig.queue->Take(report).Status, ioFailed);
  EXPECT_EQ(rig.queue->Take(report).Status, ioFailed);
  const int calls = rig.device.Calls();
  rig.queue->Stop();
  EXPECT_EQ(rig.device.Calls(), calls) << "no read after the failure";
  EXPECT_EQ(calls, 3);
}

TEST(InputQueueTest, KeepsTheLatestReportsWhenNobodyTakesThem) {
  QueueRig rig;
  const int fed = static_cast<int>(InputQueue::LIMIT) + 3;
  for (int i = 0; i < fed; ++i) rig.device.Feed(Bytes(REPORT_SIZE, static_cast<std::uint8_t>(i)));
  ASSERT_TRUE(rig.notices.WaitFor(fed));
  Report report{};
  ASSERT_TRUE(rig.queue->Take(report));
  EXPECT_EQ(report[1], 3) << "the three oldest made room";
  std::size_t left = 1;
  while (rig.queue->Take(report)) ++left;
  EXPECT_EQ(left, InputQueue::LIMIT);
  EXPECT_EQ(report[1], static_cast<std::uint8_t>(fed - 1));
}

TEST(InputQueueTest, DestructionJoinsTheReaderInTheMiddleOfASlice) {
  // A slice far longer than the test: the reader is surely inside it.
  auto rig = std::make_unique<QueueRig>(300ms);
  ASSERT_TRUE(rig->device.WaitInside());
  rig->queue.reset();
  // The reader was joined: its read has returned, and nothing runs on the
  // device the rig is about to free.
  EXPECT_FALSE(rig->device.Inside());
  rig.reset();
}

TEST(InputQueueTest, NotifyReplacedOrRemovedIsNotCalledAgain) {
  QueueRig rig;
  rig.device.Feed(Bytes(REPORT_SIZE, 1));
  ASSERT_TRUE(rig.notices.WaitFor(1));
  Notices second;
  rig.queue->SetNotify(second.Function());
  rig.device.Feed(Bytes(REPORT_SIZE, 2));
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(rig.notices.Count(), 1);
  rig.queue->SetNotify(nullptr);
  rig.device.Feed(Bytes(REPORT_SIZE, 3));
  rig.device.Fail();
  // The failure was read last, and the reader handles it without looking
  // at the stop flag: once joined, it has handled both.
  ASSERT_TRUE(rig.device.WaitDrained());
  rig.queue->Stop();
  EXPECT_EQ(second.Count(), 1);
  Report report{};
  int taken = 0;
  while (rig.queue->Take(report)) ++taken;
  EXPECT_EQ(taken, 3);
}

}  // namespace
}  // namespace servoprog::test
