#include "device/Transport.h"

namespace servoprog {

// Turns an I/O status into short words for traces and messages.
const char* IoStatusText(TIoStatus status) {
  switch (status) {
    case ioOk:
      return "ok";
    case ioTimedOut:
      return "timed out";
    case ioFailed:
      return "failed";
    case ioGone:
      return "device gone";
  }
  // A value outside the four enumerators ends up here.
  return "failed";
}

}  // namespace servoprog
