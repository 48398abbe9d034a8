// What the update benchmarks flash: a 64 KiB image as a sealed package
// (erase lines, then 4096 data records of 16 bytes, then an end record), and
// a bus that holds every report for a fixed time.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "firmware/PackageText.h"
#include "firmware/XAes.h"
#include "sim/SimTransport.h"
#include "sim/VirtualAdapter.h"

namespace servoprog::bench {

constexpr std::size_t IMAGE_RECORDS = 4096;
constexpr std::size_t IMAGE_ERASES = 64;

// Writes the image's package, sealed with the default key, to `sealed`.
inline bool SealImagePackage(const std::filesystem::path& sealed) {
  std::string text = "@3010SV 3010\n";
  for (std::size_t e = 0; e < IMAGE_ERASES; ++e) {
    char line[8];
    std::snprintf(line, sizeof line, "$%02X00\n", static_cast<unsigned>(e));
    text += line;
  }
  for (std::size_t r = 0; r < IMAGE_RECORDS; ++r)
    text += test::HexRecord(static_cast<std::uint16_t>(16 * r), 0x00,
                            test::Counting(16, static_cast<std::uint8_t>(r))) +
            "\n";
  text += ":00000001FF\n";
  const auto plain = std::filesystem::path(sealed).replace_extension(".txt");
  std::FILE* f = std::fopen(plain.c_str(), "wb");
  if (f == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  const auto key = PackageKey();
  const bool done = TXAes().AESEncFile(plain.string(), sealed.string(), key.data());
  std::filesystem::remove(plain);
  return done;
}

// Holds each report on the bus for `perReport`, spinning so the figure is not
// blurred by the scheduler's sleep granularity.
class BusTransport : public SimTransport {
 public:
  BusTransport(VirtualAdapter& adapter, std::chrono::nanoseconds perReport)
      : SimTransport(adapter), perReport_(perReport) {}
  BusTransport(std::shared_ptr<VirtualAdapter> adapter, std::chrono::nanoseconds perReport)
      : SimTransport(std::move(adapter)), perReport_(perReport) {}
  // The request occupies the bus for one report time; its reply comes one
  // report time after it.
  IoResult Write(const Report& report) override {
    Occupy();
    replyAt_ = std::chrono::steady_clock::now() + perReport_;
    return SimTransport::Write(report);
  }
  IoResult TakeInput(Report& report) override {
    if (std::chrono::steady_clock::now() < replyAt_) return ioTimedOut;
    return SimTransport::TakeInput(report);
  }
  std::optional<std::chrono::steady_clock::time_point> InputDue() const override {
    if (std::chrono::steady_clock::now() < replyAt_) return replyAt_;
    return SimTransport::InputDue();
  }

 private:
  void Occupy() const {
    const auto until = std::chrono::steady_clock::now() + perReport_;
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  std::chrono::nanoseconds perReport_;
  std::chrono::steady_clock::time_point replyAt_{};
};

}  // namespace servoprog::bench
