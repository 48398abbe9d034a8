#include "device/Trace.h"

namespace servoprog {

std::string HexBytes(const std::uint8_t* data, std::size_t size) {
  static const char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) text.push_back(' ');
    text.push_back(DIGITS[data[i] >> 4]);
    text.push_back(DIGITS[data[i] & 0x0F]);
  }
  return text;
}

TracingTransport::TracingTransport(Transport& inner, std::FILE* out) : inner_(inner), out_(out) {}

bool TracingTransport::Write(const Report& report) {
  bool ok = inner_.Write(report);
  // One fprintf per line keeps lines whole when several sources trace at once.
  std::fprintf(out_, "%s > %s%s\n", inner_.Path().c_str(),
               HexBytes(report.data(), report.size()).c_str(), ok ? "" : "  (write failed)");
  std::fflush(out_);
  return ok;
}

bool TracingTransport::Read(Report& report, std::chrono::milliseconds timeout) {
  bool ok = inner_.Read(report, timeout);
  if (ok)
    std::fprintf(out_, "%s < %s\n", inner_.Path().c_str(),
                 HexBytes(report.data(), report.size()).c_str());
  else
    std::fprintf(out_, "%s < (no report within %lld ms, or the read failed)\n",
                 inner_.Path().c_str(), static_cast<long long>(timeout.count()));
  std::fflush(out_);
  return ok;
}

}  // namespace servoprog
