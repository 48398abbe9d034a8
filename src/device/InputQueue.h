// Input reports from a device whose only read waits: a reader thread of its
// own reads in short slices and moves each report into a queue that the
// owner takes from without waiting. The reader only moves reports; it never
// touches anything else, so the device may be written from the owner's
// thread meanwhile. Stopping sets a flag and joins the reader, which ends
// within one slice: only then may the owner close the device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "device/Transport.h"

namespace servoprog {

class InputQueue {
 public:
  // Reads one input report into `buffer` (room for `size` bytes), waiting
  // at most `milliseconds`: the byte count (normalized by
  // NormalizeInputReport's rules), 0 when none came, < 0 when the input
  // failed. Called on the reader thread only.
  using ReadSlice = std::function<int(std::uint8_t* buffer, std::size_t size, int milliseconds)>;

  // How many reports wait at most: a device that sends while nobody takes
  // loses its oldest ones instead of growing the queue without end.
  static constexpr std::size_t LIMIT = 256;

  // Starts the reader. `read` must stay usable until Stop() returns.
  explicit InputQueue(ReadSlice read,
                      std::chrono::milliseconds slice = std::chrono::milliseconds(50));
  // Stops and joins the reader.
  ~InputQueue();
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  // Ends the reader and waits for it: at most one slice. Idempotent.
  void Stop();
  // Discards the reports queued so far.
  void Clear();
  // The oldest queued report; ioTimedOut when none is queued; ioFailed once
  // the queue is empty and the input failed.
  IoResult Take(Report& report);
  // Called on the reader thread after each report is queued and when the
  // input fails. Once this returns the previous function is neither running
  // nor called again.
  void SetNotify(std::function<void()> notify);

 private:
  void Run();
  void Notify();

  ReadSlice read_;
  const int sliceMs_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;  // guards queue_ and failed_
  std::deque<Report> queue_;
  bool failed_ = false;
  std::mutex notifyLock_;  // held while notify_ runs, so replacing it waits for the call
  std::function<void()> notify_;
  std::thread reader_;  // last: starts once everything above is ready
};

}  // namespace servoprog
