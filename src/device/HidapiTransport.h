// Real adapters through hidapi. Kept small: everything protocol-related lives
// above the Transport interface, where the virtual adapter exercises it.
//
// Report ID convention, the same on every platform: a Report always holds the
// report ID in byte 0 and data in bytes 1 to 63. Writes hand hidapi all 64
// bytes (hidapi expects the ID first); reads return the ID first for numbered
// reports, and a read that comes back one byte short (ID left out) is shifted
// so the ID is put back in byte 0 (see NormalizeInputReport).
//
// Input: hidapi has no read that does not wait, so each open device has a
// reader thread of its own (InputQueue) reading in short slices. hidapi
// allows a read on one thread while another writes, but not a close racing a
// read: the reader is stopped and joined before the device is closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/Transport.h"

struct hid_device_;

namespace servoprog {

class InputQueue;

// One HID device as enumeration lists it.
struct HidapiDeviceInfo {
  std::string Path;  // the platform's path, e.g. "/dev/hidraw3"
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::string ProductString;  // UTF-8
};

// Lists every HID device present. False, with the reason in `error` and
// `devices` unchanged, when hidapi cannot be initialised or enumerate.
bool HidapiEnumerate(std::vector<HidapiDeviceInfo>& devices, std::string& error);

// The advice for a device the user may not open: the udev rule and how to install it.
std::string HidapiPermissionAdvice(const std::string& path);

// Puts one input report as hidapi returned it (`count` bytes) into `report`
// with the ID in byte 0: 64 or more bytes are taken as they are (the first
// 64), 63 bytes are taken as data behind the ID (REPORT_ID), fewer are copied
// to the front and zero-filled. False, `report` unchanged, for count <= 0.
bool NormalizeInputReport(const std::uint8_t* data, int count, Report& report);

// Converts a wide string from hidapi (UTF-32, or UTF-16 where wchar_t has 16
// bits) to UTF-8; invalid code units become U+FFFD. Null gives "".
std::string WideToUtf8(const wchar_t* text);

class HidapiTransport : public Transport {
 public:
  enum TOpenResult { orOpened, orPermissionDenied, orFailed };
  // Opens the device. On orOpened `transport` holds it; otherwise it stays
  // empty and `error` says why (with the udev advice on orPermissionDenied).
  static TOpenResult Open(const HidapiDeviceInfo& info, std::unique_ptr<HidapiTransport>& transport,
                          std::string& error);
  ~HidapiTransport() override;
  HidapiTransport(const HidapiTransport&) = delete;
  HidapiTransport& operator=(const HidapiTransport&) = delete;

  // Writes the 64 bytes on the caller's thread.
  IoResult Write(const Report& report) override;
  void ClearInput() override;
  // ioFailed once the reader met an error and the queue is empty: hidapi does
  // not tell an unplugged device from another failure; the next scan
  // reports the removal.
  IoResult TakeInput(Report& report) override;
  // Called on the reader thread.
  void SetInputNotify(std::function<void()> notify) override;

  std::uint16_t VendorId() const override { return info_.VendorId; }
  std::uint16_t ProductId() const override { return info_.ProductId; }
  std::string ProductString() const override { return info_.ProductString; }
  std::string Path() const override { return "hid:" + info_.Path; }

  // How long one read slice of the reader thread waits: also the longest a
  // close waits for the reader to end, kept under one 60 Hz frame because
  // a window may release the device on its own thread.
  static constexpr std::chrono::milliseconds READ_SLICE{15};

 private:
  HidapiTransport(hid_device_* device, HidapiDeviceInfo info);

  hid_device_* device_;
  HidapiDeviceInfo info_;
  std::unique_ptr<InputQueue> input_;
};

}  // namespace servoprog
