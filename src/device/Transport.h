// One adapter as the protocol sees it: 64-byte output reports out, 64-byte
// input reports in. Real adapters (hidapi), adapters emulated by another
// process (report socket) and the in-process virtual adapter all look like this.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace servoprog {

constexpr int REPORT_SIZE = 64;
using Report = std::array<std::uint8_t, REPORT_SIZE>;

constexpr std::uint16_t ADAPTER_VENDOR_ID = 0x0471;
constexpr std::uint16_t ADAPTER_PRODUCT_ID = 0x13AA;

// How one report write or read ended. A failed read says which way it failed.
enum TIoStatus {
  ioOk,
  ioTimedOut,  // no report within the time-out; the device is still there
  ioFailed,    // the device or the system refused the transfer
  ioGone,      // the device went away (end of stream, unplugged)
};

// The result of one write or read; converts to true only for ioOk.
struct [[nodiscard]] IoResult {
  TIoStatus Status = ioOk;
  IoResult(TIoStatus status = ioOk) : Status(status) {}  // NOLINT: a status is a result
  explicit operator bool() const { return Status == ioOk; }
};

// Words for a status, for traces and messages: "ok", "timed out", "failed", "device gone".
const char* IoStatusText(TIoStatus status);

class Transport {
 public:
  virtual ~Transport() = default;

  // Writes one output report (byte 0 is the report ID). Never waits for a
  // reply: replies arrive as input reports in the transport's queue.
  // ioFailed or ioGone on failure.
  virtual IoResult Write(const Report& report) = 0;
  // Discards every input report queued so far. Called before each request,
  // so a late reply to an earlier, timed-out exchange is never taken for the
  // reply to this one.
  virtual void ClearInput() = 0;
  // Takes the oldest queued input report without ever waiting: ioOk with it
  // in `report`; ioTimedOut when none is queued now; ioGone or ioFailed once
  // the device went away or its input failed (reports queued before that are
  // still taken first). On anything but ioOk `report` is unchanged.
  virtual IoResult TakeInput(Report& report) = 0;
  // Who to tell when an input report is queued or the input fails: called
  // from whichever thread notices (a reader thread, or inside Write for an
  // in-process device). It only wakes a driver and never calls back into the
  // transport. Empty: nobody is told.
  virtual void SetInputNotify(std::function<void()> notify) = 0;
  // A descriptor that becomes readable when input may be waiting, for a
  // transport whose input nobody pushes (the report socket): a driver
  // watches it and then calls TakeInput. -1: SetInputNotify announces input.
  virtual int InputDescriptor() const { return -1; }
  // When a held-back report becomes available with no outside event (an
  // in-process device with a reply delay on its own clock); empty otherwise.
  virtual std::optional<std::chrono::steady_clock::time_point> InputDue() const {
    return std::nullopt;
  }
  // The reply awaited since the last Write did not come within the reply
  // time-out (the caller gave up waiting); for traces. Changes nothing.
  virtual void ReplyTimedOut() {}

  virtual std::uint16_t VendorId() const = 0;
  virtual std::uint16_t ProductId() const = 0;
  // The device's product string, UTF-8.
  virtual std::string ProductString() const = 0;
  // A stable identity for arrival and removal ("hid:/dev/hidraw3", "unix:/tmp/a.sock", "sim").
  virtual std::string Path() const = 0;
};

}  // namespace servoprog
