// The link to the held adapter: the two shared report buffers and the
// transfers built on them. The session is one such link; the transfers
// themselves never log and never look at servo or presence state beyond
// AdapterReady.
#pragma once

#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "common/Clock.h"
#include "common/Task.h"
#include "device/Transport.h"

namespace servoprog {

// Why a transfer failed.
enum TTransferFailure {
  tfNone,
  tfNotReady,     // the adapter is not in its working mode
  tfNoDevice,     // no adapter is held
  tfBadRequest,   // a size or buffer outside what a report can carry
  tfWriteFailed,  // the request was not sent
  tfTimedOut,     // no reply within ReplyTimeout
  tfReadFailed,   // the reply could not be read
  tfGone,         // the adapter went away
  tfRefused,      // acknowledge byte 0
  tfErrorByte,    // error byte not 0 where it is examined
};

// Words for a failure, for messages: "no reply within the time-out", ...
const char* TransferFailureText(TTransferFailure failure);

// What the conversation in flight waits for.
enum TWaitKind {
  wkNone,   // nothing: no conversation is suspended
  wkPause,  // a protocol pause: the deadline alone ends it
  wkReply,  // a reply: a report queued on WaitTransport() ends it, or the deadline
  wkInput,  // the user: only Resume() ends it (a file chosen, a question answered)
  wkJob,    // work running on a thread of its own: its end ends it (see RunAside)
};

class AdapterLink {
 public:
  explicit AdapterLink(Clock& clock = DefaultClock()) : Clk(clock) {}
  // A job still running is waited for: it may write into what it was given.
  ~AdapterLink();
  AdapterLink(const AdapterLink&) = delete;
  AdapterLink& operator=(const AdapterLink&) = delete;

  Clock& Clk;

  // The held adapter, lent by whoever owns it; none when no adapter is held.
  Transport* AdapterDevice = nullptr;
  // The adapter is held and in its working mode: device traffic is allowed.
  bool AdapterReady = false;
  // The shared buffers of the block and boot-loader transfers. OutReport is
  // never cleared: each transfer writes only its own header and payload bytes
  // and leaves earlier contents beyond them.
  Report OutReport{};
  Report InReport{};
  // How long every read waits for its reply; expiry is a failed read.
  std::chrono::milliseconds ReplyTimeout{1000};

  // Every transfer below is a coroutine: it sends its request, suspends
  // until the reply is queued or the reply time-out passes, and never blocks.
  // The pauses between reports are deadlines too. Whoever drives the link
  // calls Wake() when its transport announces input or WaitDeadline() comes.

  // Reads `length` bytes from `address` on into `buffer`, in chunks of at most
  // MAX_CHUNK, each preceded by BLOCK_PAUSE. True when every chunk was accepted
  // (acknowledge non-zero, error byte 0); length 0 sends nothing and is true.
  // On failure, chunks read before the failing one are already in `buffer`
  // and LastFailure() says why.
  Task<bool> ReadBlock(std::uint8_t command, std::uint16_t address, std::uint8_t* buffer,
                       std::uint16_t length);
  // Sends `length` bytes of `data` to `address` on, chunked and paced as
  // ReadBlock. True when every chunk was acknowledged; the error byte is not
  // examined. Stops at the first failed chunk.
  Task<bool> WriteBlock(std::uint8_t command, std::uint16_t address, const std::uint8_t* data,
                        std::uint16_t length);
  // Sends one boot-form request, reads nothing. A count of 5 sends data bytes
  // 1 to 4 with length 4. False, and nothing sent, when the adapter is not
  // ready, no adapter is held or count is outside 0 to MAX_BOOT_COUNT.
  [[nodiscard]] bool SendBootCommand(std::uint8_t command, const std::uint8_t* data, int count);
  // Reads one reply and copies `length` data bytes into `buffer`. Returns
  // `length`; 0 on a failed read, a refused reply, a non-zero error byte, no
  // adapter or a length outside 0 to MAX_CHUNK; -1, reading nothing, when the
  // adapter is not ready. `buffer` is untouched unless `length` is returned.
  Task<int> ReceiveBootReply(std::uint8_t* buffer, int length);
  // Sends the boot-loader exit request and reads its one-byte reply. Returns
  // ReceiveBootReply's result; 0 when the adapter is not ready or the send failed.
  Task<int> LeaveBootLoader();
  // Sends the mode form of CMD_WRITE_ADAPTER and reads one reply; neither
  // outcome is examined. No pause and no readiness test: the caller checks.
  Task<void> SetAdapterMode(std::uint8_t mode);

  // A protocol pause: resumes at Now() + `duration`.
  auto Pause(std::chrono::milliseconds duration) { return WaitAwaiter{*this, wkPause, duration}; }
  // Suspends until Resume(): an answer from the user.
  auto AwaitInput() { return WaitAwaiter{*this, wkInput, std::chrono::milliseconds(0)}; }
  // Runs `job` on a thread of its own and suspends until it has finished:
  // for work too slow for the driver's thread (reading and decrypting a
  // file). The job must not touch the link, the session or the view; what it
  // needs it is given, what it finds it leaves where the awaiting operation
  // looks once resumed. An exception it throws is rethrown to the awaiter.
  // The job's end calls the wake hook (SetWakeHook) from the job's thread;
  // the next Wake() resumes the operation. Pass a named std::function, not a
  // lambda written inside the co_await: GCC 12 destroys such a temporary
  // closure twice when the coroutine is resumed.
  auto RunAside(std::function<void()> job) { return JobAwaiter{*this, std::move(job)}; }

  // --- The driver's side ---

  // What the suspended conversation waits for, until when, and on which
  // transport (wkReply only; nullptr once that transport went away).
  TWaitKind Waiting() const { return waitKind_; }
  std::chrono::steady_clock::time_point WaitDeadline() const { return waitDeadline_; }
  Transport* WaitTransport() const {
    return waitKind_ == wkReply && !waitGone_ ? waitOn_ : nullptr;
  }
  // Resumes the suspended conversation when its wait is over: a report (or
  // the input's failure) is queued on the transport, or Clk.Now() reached
  // the deadline. True when it resumed; false when the wait goes on or
  // nothing waits. A resumed conversation runs until its next wait or end.
  bool Wake();
  // Ends a wkInput wait now (the user answered) and resumes the conversation.
  void Resume();
  // The transport goes away now: a reply awaited from it is a gone read at
  // the next Wake(), without touching the transport again.
  void TransportGone(const Transport* transport);
  // Forgets the suspended conversation without resuming it: its owner is
  // destroying it. A job it awaits is waited for first, so it never writes
  // into an operation that is gone.
  void ForgetWait();
  // Called from a job's thread when the job has finished: the driver's
  // thread-safe "wake me" (a notification, a queued call), which then calls
  // Wake(). Set by the driver; an empty hook, or none, wakes nobody. Once a
  // new hook is set the old one is no longer called.
  void SetWakeHook(std::function<void()> hook);
  // The job in flight (wkJob) has finished; Wake() will resume it.
  bool JobFinished() const { return jobFinished_.load(std::memory_order_acquire); }
  // Blocks until the job in flight, if any, has finished: for a driver with
  // nothing else to do meanwhile (a test, a benchmark). Wake() then resumes it.
  void WaitForJob();

  // Why the last failed transfer failed (tfNone after a success).
  TTransferFailure LastFailure() const { return lastFailure_; }

 protected:
  // One exchange on the held adapter: the input queue cleared, the request
  // from OutReport-like `request` sent, its reply awaited into `reply`.
  // Records why it failed.
  Task<bool> Exchange(const Report& request, Report& reply);
  // Awaits one input report from the held adapter into `reply`, at most
  // ReplyTimeout; the request has been sent.
  Task<IoResult> Receive(Report& reply);

 private:
  struct WaitAwaiter {
    AdapterLink& link;
    TWaitKind kind;
    std::chrono::milliseconds duration;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept {
      link.Suspend(waiting, kind, duration, nullptr, nullptr);
    }
    void await_resume() const noexcept {}
  };
  struct JobAwaiter {
    AdapterLink& link;
    std::function<void()> job;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
      link.Suspend(waiting, wkJob, std::chrono::milliseconds(0), nullptr, nullptr);
      link.StartJob(std::move(job));
    }
    void await_resume() const {
      if (link.jobError_) std::rethrow_exception(std::exchange(link.jobError_, nullptr));
    }
  };
  struct ReplyAwaiter {
    AdapterLink& link;
    Transport* from;
    Report* into;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept {
      link.Suspend(waiting, wkReply, link.ReplyTimeout, from, into);
    }
    IoResult await_resume() const noexcept { return link.waitResult_; }
  };
  void Suspend(std::coroutine_handle<> waiting, TWaitKind kind, std::chrono::milliseconds duration,
               Transport* from, Report* into);

  // Starts `job` on its thread; the wkJob wait is already recorded.
  void StartJob(std::function<void()> job);
  // Joins the job's thread (it has finished or is about to).
  void JoinJob();

  // The chunked, paced block transfer behind ReadBlock (`in` set) and
  // WriteBlock (`out` set).
  Task<bool> BlockTransfer(std::uint8_t command, std::uint16_t address, std::uint8_t* in,
                           const std::uint8_t* out, std::uint16_t length);
  // Records `why`; false, which converts to the 0 of the counting transfers.
  bool Fail(TTransferFailure why) {
    lastFailure_ = why;
    return false;
  }

  std::coroutine_handle<> waiting_{};
  TWaitKind waitKind_ = wkNone;
  std::chrono::steady_clock::time_point waitDeadline_{};
  Transport* waitOn_ = nullptr;
  Report* waitInto_ = nullptr;
  bool waitGone_ = false;
  IoResult waitResult_;
  TTransferFailure lastFailure_ = tfNone;
  // The job in flight: its thread (joined, never detached), whether it has
  // finished, what it threw; the hook its end calls.
  std::thread job_;
  std::atomic<bool> jobFinished_{false};
  std::exception_ptr jobError_;
  std::mutex hookLock_;
  std::function<void()> wakeHook_;
};

}  // namespace servoprog
