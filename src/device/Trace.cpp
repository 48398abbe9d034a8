#include "device/Trace.h"

namespace servoprog {

TracingTransport::TracingTransport(Transport& inner, std::FILE* out) : inner_(inner), out_(out) {}

IoResult TracingTransport::Write(const Report& report) {
  const IoResult result = inner_.Write(report);
  // One fprintf per line keeps lines whole when several sources trace at once.
  std::string note = result ? "" : std::string("  (write ") + IoStatusText(result.Status) + ")";
  std::fprintf(out_, "%s > %s%s\n", inner_.Path().c_str(),
               HexBytes(report.data(), report.size()).c_str(), note.c_str());
  std::fflush(out_);
  return result;
}

IoResult TracingTransport::Read(Report& report, std::chrono::milliseconds timeout) {
  const IoResult result = inner_.Read(report, timeout);
  if (result)
    std::fprintf(out_, "%s < %s\n", inner_.Path().c_str(),
                 HexBytes(report.data(), report.size()).c_str());
  else if (result.Status == ioTimedOut)
    std::fprintf(out_, "%s < (timed out: no report within %lld ms)\n", inner_.Path().c_str(),
                 static_cast<long long>(timeout.count()));
  else
    std::fprintf(out_, "%s < (read %s)\n", inner_.Path().c_str(), IoStatusText(result.Status));
  std::fflush(out_);
  return result;
}

}  // namespace servoprog
