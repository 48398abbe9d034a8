// The trace switch: every report sent and received, in hex, on a diagnostic
// stream. Reports carry nothing secret, so the trace may be shared freely.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/Text.h"
#include "device/Transport.h"

namespace servoprog {


// Wraps any transport and writes one line per report to `out`:
// "PATH > 04 8A ..." for a write, "PATH < 04 01 ..." for a report taken, and
// a line saying so when a write fails, the input fails or a reply does not
// come within the reply time-out. Passes every call and result through
// unchanged.
class TracingTransport : public Transport {
 public:
  // Borrows `inner`, which must outlive this object.
  explicit TracingTransport(Transport& inner, std::FILE* out = stderr);

  IoResult Write(const Report& report) override;
  void ClearInput() override { inner_.ClearInput(); }
  // An empty queue is no event and writes nothing: drivers look often.
  IoResult TakeInput(Report& report) override;
  void SetInputNotify(std::function<void()> notify) override {
    inner_.SetInputNotify(std::move(notify));
  }
  int InputDescriptor() const override { return inner_.InputDescriptor(); }
  std::optional<std::chrono::steady_clock::time_point> InputDue() const override {
    return inner_.InputDue();
  }
  void ReplyTimedOut() override;
  std::uint16_t VendorId() const override { return inner_.VendorId(); }
  std::uint16_t ProductId() const override { return inner_.ProductId(); }
  std::string ProductString() const override { return inner_.ProductString(); }
  std::string Path() const override { return inner_.Path(); }

 private:
  void Line(const std::string& text);

  Transport& inner_;
  std::FILE* out_;
  // The input failure last written, so a driver asking again and again
  // after the device went away adds one line, not one per call.
  TIoStatus failureTraced_ = ioOk;
};

}  // namespace servoprog
