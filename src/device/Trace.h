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
// "PATH > 04 8A ..." for a write, "PATH < 04 01 ..." for a reply, and a line
// saying so when a write fails or a read brings no report. Passes every call
// and result through unchanged.
class TracingTransport : public Transport {
 public:
  // Borrows `inner`, which must outlive this object.
  explicit TracingTransport(Transport& inner, std::FILE* out = stderr);

  IoResult Write(const Report& report) override;
  IoResult Read(Report& report, std::chrono::milliseconds timeout) override;
  std::uint16_t VendorId() const override { return inner_.VendorId(); }
  std::uint16_t ProductId() const override { return inner_.ProductId(); }
  std::string ProductString() const override { return inner_.ProductString(); }
  std::string Path() const override { return inner_.Path(); }

 private:
  Transport& inner_;
  std::FILE* out_;
};

}  // namespace servoprog
