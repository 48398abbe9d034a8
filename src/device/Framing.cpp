// Report framing and the transfers built on the session's two report buffers.
#include "device/Framing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "device/Commands.h"

namespace servoprog {

namespace {

// Bytes 0 to 4 of a block-form request.
void PutBlockHeader(Report& out, std::uint8_t command, std::uint16_t address, std::uint16_t n) {
  // Address goes high byte then low: 0x1234 becomes 0x12, 0x34. Only the low 8 bits of n are sent.
  out[0] = REPORT_ID;
  out[REQ_COMMAND] = command;
  out[REQ_ADDR_HI] = static_cast<std::uint8_t>(address >> 8);
  out[REQ_ADDR_LO] = static_cast<std::uint8_t>(address & 0xFF);
  out[REQ_LENGTH] = static_cast<std::uint8_t>(n);
}

// Only a gone transport keeps its own reason; any other failed write is tfWriteFailed.
TTransferFailure WriteFailure(TIoStatus status) {
  return status == ioGone ? tfGone : tfWriteFailed;
}

TTransferFailure ReadFailure(TIoStatus status) {
  switch (status) {
    case ioTimedOut:
      return tfTimedOut;
    case ioGone:
      return tfGone;
    default:
      return tfReadFailed;
  }
}

}  // namespace

// Length 0 succeeds before the device check, so it returns true even with no adapter held.
Task<bool> AdapterLink::BlockTransfer(std::uint8_t command, std::uint16_t address,
                                      std::uint8_t* in, const std::uint8_t* out,
                                      std::uint16_t length) {
  lastFailure_ = tfNone;
  if (length == 0) co_return true;
  if (AdapterDevice == nullptr || (in == nullptr && out == nullptr)) co_return Fail(tfNoDevice);
  std::uint16_t remaining = length;
  std::uint16_t offset = 0;
  while (remaining > 0) {
    // A length of 2 * MAX_CHUNK + 3 makes three chunks, at address, address + MAX_CHUNK and
    // address + 2 * MAX_CHUNK, the last of 3 bytes.
    const std::uint16_t n = std::min(remaining, MAX_CHUNK);
    co_await Pause(BLOCK_PAUSE);
    // The cast wraps the chunk address at 16 bits, so a block running past 0xFFFF continues at 0.
    PutBlockHeader(OutReport, command, static_cast<std::uint16_t>(address + offset), n);
    if (out != nullptr) std::memcpy(OutReport.data() + REQ_PAYLOAD, out + offset, n);
    const bool exchanged = co_await Exchange(OutReport, InReport);
    // Exchange has already recorded the reason.
    if (!exchanged) co_return false;
    // A zero acknowledge stops the transfer at this chunk; later chunks are never sent.
    if (InReport[REPLY_ACK] == 0) co_return Fail(tfRefused);
    // A write is judged by its acknowledge alone; a read also by the error byte.
    if (in != nullptr) {
      if (InReport[REPLY_ERROR] != 0) co_return Fail(tfErrorByte);
      std::memcpy(in + offset, InReport.data() + REPLY_DATA, n);
    }
    offset = static_cast<std::uint16_t>(offset + n);
    remaining = static_cast<std::uint16_t>(remaining - n);
  }
  co_return true;
}

Task<bool> AdapterLink::ReadBlock(std::uint8_t command, std::uint16_t address,
                                  std::uint8_t* buffer, std::uint16_t length) {
  if (buffer == nullptr && length != 0) co_return Fail(tfBadRequest);
  const bool done = co_await BlockTransfer(command, address, buffer, nullptr, length);
  co_return done;
}

Task<bool> AdapterLink::WriteBlock(std::uint8_t command, std::uint16_t address,
                                   const std::uint8_t* data, std::uint16_t length) {
  if (data == nullptr && length != 0) co_return Fail(tfBadRequest);
  const bool done = co_await BlockTransfer(command, address, nullptr, data, length);
  co_return done;
}

// A plain call, not a coroutine: the request is written at once with no pause, and
// ReceiveBootReply reads the answer. Readiness is tested before the device.
bool AdapterLink::SendBootCommand(std::uint8_t command, const std::uint8_t* data, int count) {
  lastFailure_ = tfNone;
  if (!AdapterReady) return Fail(tfNotReady);
  if (AdapterDevice == nullptr) return Fail(tfNoDevice);
  if (count < 0 || count > MAX_BOOT_COUNT || (count > 0 && data == nullptr))
    return Fail(tfBadRequest);
  OutReport[0] = REPORT_ID;
  OutReport[REQ_COMMAND] = command;
  // Data {a, b, c, d, e} goes out as length 4 with b, c, d, e.
  if (count == 5) {
    // The boot entry request: the caller's byte 0 is not sent.
    OutReport[REQ_BOOT_LENGTH] = 4;
    std::memcpy(OutReport.data() + REQ_BOOT_DATA, data + 1, 4);
  } else {
    OutReport[REQ_BOOT_LENGTH] = static_cast<std::uint8_t>(count);
    if (count > 0) std::memcpy(OutReport.data() + REQ_BOOT_DATA, data, static_cast<size_t>(count));
  }
  // The reply to this request is the next one queued, never an older one.
  AdapterDevice->ClearInput();
  const IoResult written = AdapterDevice->Write(OutReport);
  if (!written) return Fail(WriteFailure(written.Status));
  return true;
}

// Every failure but not-ready goes through Fail, whose false becomes 0. A successful length-0 read
// also returns 0; LastFailure() then reads tfNone.
Task<int> AdapterLink::ReceiveBootReply(std::uint8_t* buffer, int length) {
  lastFailure_ = tfNone;
  if (!AdapterReady) {
    Fail(tfNotReady);
    co_return -1;
  }
  if (AdapterDevice == nullptr) co_return Fail(tfNoDevice);
  if (length < 0 || length > MAX_CHUNK || (length > 0 && buffer == nullptr))
    co_return Fail(tfBadRequest);
  // Sends nothing: the reply answers what SendBootCommand wrote after emptying the queue.
  const IoResult read = co_await Receive(InReport);
  if (!read) co_return Fail(ReadFailure(read.Status));
  if (InReport[REPLY_ACK] == 0) co_return Fail(tfRefused);
  if (InReport[REPLY_ERROR] != 0) co_return Fail(tfErrorByte);
  if (length > 0) std::memcpy(buffer, InReport.data() + REPLY_DATA, static_cast<size_t>(length));
  co_return length;
}

// Returns 0 here without touching LastFailure().
Task<int> AdapterLink::LeaveBootLoader() {
  if (!AdapterReady) co_return 0;
  std::array<std::uint8_t, BOOT_PAYLOAD_SIZE> leave{};
  leave[0] = 0xFF;
  leave[1] = 0x55;
  leave[2] = 0xAA;
  // No reply is waited for when the request never went out.
  if (!SendBootCommand(CMD_BOOT_EXIT, leave.data(), BOOT_PAYLOAD_SIZE)) co_return 0;
  // The reply byte is discarded; the result is 1 on success, 0 on a failed reply.
  std::uint8_t scratch = 0;
  const int got = co_await ReceiveBootReply(&scratch, 1);
  co_return got;
}

// Only three request bytes are written; the rest remain from the previous transfer.
Task<void> AdapterLink::SetAdapterMode(std::uint8_t mode) {
  if (AdapterDevice == nullptr) co_return;
  OutReport[0] = REPORT_ID;
  OutReport[REQ_COMMAND] = CMD_WRITE_ADAPTER;
  OutReport[REQ_MODE] = mode;
  // The reply is read to keep request and reply paired; its content does not matter.
  (void)co_await Exchange(OutReport, InReport);
}

// Emptying the input queue first keeps a late or unsolicited report from passing as this request's
// reply.
Task<bool> AdapterLink::Exchange(const Report& request, Report& reply) {
  lastFailure_ = tfNone;
  if (AdapterDevice == nullptr) co_return Fail(tfNoDevice);
  AdapterDevice->ClearInput();
  const IoResult written = AdapterDevice->Write(request);
  if (!written) co_return Fail(WriteFailure(written.Status));
  const IoResult read = co_await Receive(reply);
  if (!read) co_return Fail(ReadFailure(read.Status));
  co_return true;
}

// With no adapter this is an immediate gone read; otherwise the wait's deadline is Now() +
// ReplyTimeout.
Task<IoResult> AdapterLink::Receive(Report& reply) {
  if (AdapterDevice == nullptr) co_return IoResult(ioGone);
  const IoResult read = co_await ReplyAwaiter{*this, AdapterDevice, &reply};
  co_return read;
}

// One set of fields holds the one suspended conversation, so each call replaces the previous wait;
// waitGone_ and waitResult_ are reset so no outcome carries over.
void AdapterLink::Suspend(std::coroutine_handle<> waiting, TWaitKind kind,
                          std::chrono::milliseconds duration, Transport* from, Report* into) {
  waiting_ = waiting;
  waitKind_ = kind;
  waitDeadline_ = Clk.Now() + duration;
  waitOn_ = from;
  waitInto_ = into;
  waitGone_ = false;
  waitResult_ = ioOk;
}

AdapterLink::~AdapterLink() { JoinJob(); }

void AdapterLink::SetWakeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(hookLock_);
  wakeHook_ = std::move(hook);
}

// A std::thread that is still joinable may not be assigned to (std::terminate), so the old one is
// joined first. The release store after jobError_ is written pairs with JobFinished()'s acquire
// load, making the exception visible.
void AdapterLink::StartJob(std::function<void()> job) {
  JoinJob();
  jobError_ = nullptr;
  jobFinished_.store(false, std::memory_order_relaxed);
  try {
    job_ = std::thread([this, work = std::move(job)] {
      try {
        work();
      } catch (...) {
        jobError_ = std::current_exception();
      }
      jobFinished_.store(true, std::memory_order_release);
      // Under the lock, so a driver that replaced or cleared its hook is never
      // called after it did.
      std::lock_guard<std::mutex> hold(hookLock_);
      if (wakeHook_) wakeHook_();
    });
  } catch (...) {
    // No thread to run it on: the awaiter gets the failure at the next Wake().
    jobError_ = std::current_exception();
    jobFinished_.store(true, std::memory_order_release);
  }
}

void AdapterLink::JoinJob() {
  if (job_.joinable()) job_.join();
}

void AdapterLink::WaitForJob() { JoinJob(); }

bool AdapterLink::Wake() {
  if (!waiting_) return false;
  switch (waitKind_) {
    case wkNone:
    case wkInput:
      return false;
    case wkJob:
      if (!JobFinished()) return false;
      // Joined before resuming, so the awaiter never runs beside a job thread that has not
      // returned.
      JoinJob();
      break;
    case wkPause:
      if (Clk.Now() < waitDeadline_) return false;
      break;
    case wkReply: {
      if (waitGone_ || waitOn_ == nullptr) {
        waitResult_ = ioGone;
        break;
      }
      Report taken{};
      // Taken into a local copy and stored only on success, so a failed read leaves the reply
      // buffer untouched.
      const IoResult got = waitOn_->TakeInput(taken);
      if (got.Status != ioTimedOut) {
        // A reply that came in time is taken even when its driver wakes late.
        if (got) *waitInto_ = taken;
        waitResult_ = got;
        break;
      }
      // Nothing queued yet: the wait goes on until the deadline, then the transport is told before
      // the awaiter sees ioTimedOut.
      if (Clk.Now() < waitDeadline_) return false;
      waitOn_->ReplyTimedOut();
      waitResult_ = ioTimedOut;
      break;
    }
  }
  Resume();
  return true;
}

// waiting_ is cleared before resume() because the resumed coroutine may suspend again at once;
// clearing afterwards would erase that new wait. waitResult_ stays for ReplyAwaiter to read.
void AdapterLink::Resume() {
  if (!waiting_) return;
  const std::coroutine_handle<> resumed = std::exchange(waiting_, {});
  waitKind_ = wkNone;
  waitOn_ = nullptr;
  waitInto_ = nullptr;
  resumed.resume();
}

// Pulling the deadline to now makes the driver's next Wake() due at once.
void AdapterLink::TransportGone(const Transport* transport) {
  if (waitKind_ != wkReply || waitOn_ != transport) return;
  waitGone_ = true;
  waitDeadline_ = Clk.Now();
}

// The handle is dropped without resuming or destroying it; a job's exception is discarded with the
// operation.
void AdapterLink::ForgetWait() {
  // The job writes into the operation being dropped: it ends first.
  JoinJob();
  jobError_ = nullptr;
  waiting_ = {};
  waitKind_ = wkNone;
  waitOn_ = nullptr;
  waitInto_ = nullptr;
}

// A value outside the enum yields "failed".
const char* TransferFailureText(TTransferFailure failure) {
  switch (failure) {
    case tfNone:
      return "no failure";
    case tfNotReady:
      return "the adapter is not ready";
    case tfNoDevice:
      return "no adapter is held";
    case tfBadRequest:
      return "the request is out of bounds";
    case tfWriteFailed:
      return "the request could not be sent";
    case tfTimedOut:
      return "no reply within the time-out";
    case tfReadFailed:
      return "the reply could not be read";
    case tfGone:
      return "the adapter went away";
    case tfRefused:
      return "the adapter refused the request";
    case tfErrorByte:
      return "the reply carries an error";
  }
  return "failed";
}

}  // namespace servoprog
