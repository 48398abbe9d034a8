/*
 * Implements the tracing wrapper's calls. Each one forwards to the wrapped transport first and
 * then writes a line prefixed with that transport's path, so the trace shows the result the caller
 * actually gets.
 */
#include "device/Trace.h"

#include <utility>

namespace servoprog {

TracingTransport::TracingTransport(Transport& inner, std::FILE* out) : inner_(inner), out_(out) {}

// One fprintf per line keeps lines whole when several sources trace at once.
void TracingTransport::Line(const std::string& text) {
  std::fprintf(out_, "%s %s\n", inner_.Path().c_str(), text.c_str());
  std::fflush(out_);
}

IoResult TracingTransport::Write(const Report& report) {
  const IoResult result = inner_.Write(report);
  // A failed write still traces the bytes it tried to send, with the failure status appended after
  // them.
  std::string note = result ? "" : std::string("  (write ") + IoStatusText(result.Status) + ")";
  Line("> " + HexBytes(report.data(), report.size()) + note);
  return result;
}

IoResult TracingTransport::TakeInput(Report& report) {
  const IoResult result = inner_.TakeInput(report);
  // ioTimedOut only means the queue is empty and is never traced. A failure is traced only when it
  // differs from the last one traced, and a report taken resets that memory so a later failure
  // shows again.
  if (result) {
    failureTraced_ = ioOk;
    Line("< " + HexBytes(report.data(), report.size()));
  } else if (result.Status != ioTimedOut && result.Status != failureTraced_) {
    failureTraced_ = result.Status;
    Line(std::string("< (read ") + IoStatusText(result.Status) + ")");
  }
  return result;
}

void TracingTransport::ReplyTimedOut() {
  // Forwarded before the line is written, like every other call here.
  inner_.ReplyTimedOut();
  Line("< (timed out: no report within the reply time-out)");
}

}  // namespace servoprog
