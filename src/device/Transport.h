// One adapter as the protocol sees it: 64-byte output reports out, 64-byte
// input reports in. Real adapters (hidapi), adapters emulated by another
// process (report socket) and the in-process virtual adapter all look like this.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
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

  // Writes one output report (byte 0 is the report ID). Input reports still
  // queued from an earlier, timed-out exchange are discarded first, so a late
  // reply is never taken for the reply to this request. ioFailed or ioGone on failure.
  virtual IoResult Write(const Report& report) = 0;
  // Reads one input report, waiting at most `timeout`. On ioTimedOut, ioFailed
  // or ioGone `report` is unspecified.
  virtual IoResult Read(Report& report, std::chrono::milliseconds timeout) = 0;

  virtual std::uint16_t VendorId() const = 0;
  virtual std::uint16_t ProductId() const = 0;
  // The device's product string, UTF-8.
  virtual std::string ProductString() const = 0;
  // A stable identity for arrival and removal ("hid:/dev/hidraw3", "unix:/tmp/a.sock", "sim").
  virtual std::string Path() const = 0;
};

}  // namespace servoprog
