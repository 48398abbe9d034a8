/*
 * Reaches real adapters through hidapi. The library is initialised once, devices are listed with
 * their product strings turned from wide characters into UTF-8, and one device is opened by path
 * into an HidapiTransport. An open transport writes reports directly on the caller's thread. An
 * InputQueue reader thread calls hid_read_timeout in READ_SLICE steps and queues what arrives, and
 * TakeInput, ClearInput and the notify hook all pass straight through to that queue. The
 * destructor stops the reader before it closes the device, so no read is running when hid_close
 * runs.
 */
#include "device/HidapiTransport.h"

#include "device/Commands.h"
#include "device/InputQueue.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace servoprog {

namespace {

// hid_init runs at most once per process under call_once, and its result is kept. A failed
// initialisation is therefore never retried: every later call fails with the same message.
bool EnsureInit(std::string& error) {
  static std::once_flag once;
  static int result = -1;
  std::call_once(once, [] { result = hid_init(); });
  if (result != 0) {
    error = "hidapi could not be initialised";
    return false;
  }
  return true;
}

// Encodes one code point as one to four UTF-8 bytes. Values above U+10FFFF and lone surrogates
// become U+FFFD first. Example: 0xE9 takes the two-byte branch and gives 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string WideToUtf8(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const wchar_t* p = text; *p != 0; ++p) {
    auto unit = static_cast<std::uint32_t>(*p);
    if constexpr (sizeof(wchar_t) == 2) {
      unit &= 0xFFFF;
      // A high surrogate followed by a low one is combined into one code point. Example: D83D DE00
      // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate without a low partner
      // falls through, and AppendUtf8 turns it into U+FFFD. Reading p[1] is in bounds because at
      // worst it is the terminator.
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        auto low = static_cast<std::uint32_t>(p[1]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          ++p;
          continue;
        }
      }
    }
    AppendUtf8(out, unit);
  }
  return out;
}

bool NormalizeInputReport(const std::uint8_t* data, int count, Report& report) {
  if (count <= 0) return false;
  Report r{};
  // A 63-byte read is a numbered report whose ID was left out, so REPORT_ID goes into byte 0 and
  // the data moves to bytes 1 to 63. Any other count is copied from the front, at most 64 bytes,
  // and the rest of r stays zero.
  if (count == REPORT_SIZE - 1) {
    r[0] = REPORT_ID;
    std::copy(data, data + count, r.begin() + 1);
  } else {
    std::copy(data, data + std::min(count, REPORT_SIZE), r.begin());
  }
  report = r;
  return true;
}

std::string HidapiPermissionAdvice(const std::string& path) {
#if defined(__linux__)
  // The rule's installed place, never a path in a source tree the user may not have.
  return "hid:" + path +
         ": permission denied. Access to the adapter needs the udev rule "
         "/usr/lib/udev/rules.d/70-servoprog.rules, which the package installs (from a "
         "source build: sudo cmake --install build --prefix /usr); then run sudo udevadm control "
         "--reload-rules && sudo udevadm trigger, and unplug the adapter and plug it in again.";
#else
  return "hid:" + path + ": permission denied by the system; the adapter cannot be opened.";
#endif
}

bool HidapiEnumerate(std::vector<HidapiDeviceInfo>& devices, std::string& error) {
  if (!EnsureInit(error)) return false;
  std::vector<HidapiDeviceInfo> found;
  // Zero for both IDs asks hidapi for every HID device. A null path is stored as "".
  hid_device_info* list = hid_enumerate(0, 0);
  for (hid_device_info* d = list; d != nullptr; d = d->next) {
    HidapiDeviceInfo info;
    info.Path = d->path != nullptr ? d->path : "";
    info.VendorId = d->vendor_id;
    info.ProductId = d->product_id;
    info.ProductString = WideToUtf8(d->product_string);
    found.push_back(std::move(info));
  }
  hid_free_enumeration(list);
  // `devices` is replaced only here, after the list has been freed, so a failed initialisation
  // leaves it untouched.
  devices = std::move(found);
  return true;
}

HidapiTransport::TOpenResult HidapiTransport::Open(const HidapiDeviceInfo& info,
                                                   std::unique_ptr<HidapiTransport>& transport,
                                                   std::string& error) {
  if (!EnsureInit(error)) return orFailed;
  hid_device* device = hid_open_path(info.Path.c_str());
  if (device == nullptr) {
#if defined(__linux__)
    // hidapi does not say why; the node itself does.
    if (access(info.Path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
      error = HidapiPermissionAdvice(info.Path);
      return orPermissionDenied;
    }
#endif
    error = "hid:" + info.Path + ": cannot be opened: " + WideToUtf8(hid_error(nullptr));
    return orFailed;
  }
  transport.reset(new HidapiTransport(device, info));
  return orOpened;
}

HidapiTransport::HidapiTransport(hid_device* device, HidapiDeviceInfo info)
    : device_(device), info_(std::move(info)) {
  // The lambda keeps the raw hid_device pointer. It stays valid because the destructor stops the
  // reader before hid_close.
  input_ = std::make_unique<InputQueue>(
      [device](std::uint8_t* buffer, std::size_t size, int milliseconds) {
        const int n = hid_read_timeout(device, buffer, size, milliseconds);
        // A signal taken by this thread cuts the wait short; that is no failure.
        if (n < 0 && errno == EINTR) return 0;
        return n;
      },
      READ_SLICE);
}

HidapiTransport::~HidapiTransport() {
  // hidapi allows no close while a read runs on another thread.
  input_->Stop();
  hid_close(device_);
}

IoResult HidapiTransport::Write(const Report& report) {
  // All 64 bytes go out with the report ID in byte 0. Only hidapi's negative return counts as
  // failure.
  if (hid_write(device_, report.data(), report.size()) < 0) return ioFailed;
  return ioOk;
}

void HidapiTransport::ClearInput() {
  input_->Clear();
}

IoResult HidapiTransport::TakeInput(Report& report) {
  return input_->Take(report);
}

void HidapiTransport::SetInputNotify(std::function<void()> notify) {
  input_->SetNotify(std::move(notify));
}

}  // namespace servoprog
