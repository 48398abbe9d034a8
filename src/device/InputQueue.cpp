/*
 * Runs the reader thread behind an InputQueue. Run reads slice after slice until stop_ is set,
 * normalises each report and queues it under lock_. Take, Clear and SetNotify run on the owner's
 * thread.
 */
#include "device/InputQueue.h"

#include <algorithm>
#include <utility>

#include "device/HidapiTransport.h"

namespace servoprog {

InputQueue::InputQueue(ReadSlice read, std::chrono::milliseconds slice)
    : read_(std::move(read)),
      sliceMs_(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(slice.count(), 1, 1000))),
      reader_([this] { Run(); }) {}

InputQueue::~InputQueue() {
  Stop();
}

void InputQueue::Stop() {
  stop_.store(true);
  if (reader_.joinable()) reader_.join();
}

void InputQueue::Run() {
  // One byte more than a report: a platform that puts the ID in front of
  // 64 data bytes must not be cut short.
  std::uint8_t buffer[REPORT_SIZE + 1];
  while (!stop_.load()) {
    const int n = read_(buffer, sizeof buffer, sliceMs_);
    if (n == 0) continue;
    // A read error is final: failed_ stays set and the thread ends, while Take keeps handing out
    // what was already queued.
    if (n < 0) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        failed_ = true;
      }
      Notify();
      return;
    }
    Report report{};
    if (!NormalizeInputReport(buffer, n, report)) continue;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // When the queue is full the oldest report is dropped, so the count stays at LIMIT.
      if (queue_.size() >= LIMIT) queue_.pop_front();
      queue_.push_back(report);
    }
    Notify();
  }
}

// The callback runs under notifyLock_ rather than lock_, so it may call Take without deadlocking.
void InputQueue::Notify() {
  std::lock_guard<std::mutex> hold(notifyLock_);
  if (notify_) notify_();
}

void InputQueue::SetNotify(std::function<void()> notify) {
  std::lock_guard<std::mutex> hold(notifyLock_);
  notify_ = std::move(notify);
}

void InputQueue::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  queue_.clear();
}

IoResult InputQueue::Take(Report& report) {
  std::lock_guard<std::mutex> hold(lock_);
  if (queue_.empty()) return failed_ ? ioFailed : ioTimedOut;
  report = queue_.front();
  queue_.pop_front();
  return ioOk;
}

}  // namespace servoprog
