// The link to the held adapter: the two shared report buffers and the
// transfers built on them. The session is one such link; the transfers
// themselves never log and never look at servo or presence state beyond
// AdapterReady.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/Clock.h"
#include "device/Transport.h"

namespace servoprog {

// Why a transfer failed.
enum TTransferFailure {
  tfNone,
  tfNotReady,     // the adapter is not in its working mode
  tfNoDevice,     // no adapter is held
  tfBadRequest,   // a size or buffer outside what a report can carry
  tfWriteFailed,  // the request was not sent
  tfTimedOut,     // no reply within ReplyTimeout
  tfReadFailed,   // the reply could not be read
  tfGone,         // the adapter went away
  tfRefused,      // acknowledge byte 0
  tfErrorByte,    // error byte not 0 where it is examined
};

// Words for a failure, for messages: "no reply within the time-out", ...
const char* TransferFailureText(TTransferFailure failure);

class AdapterLink {
 public:
  explicit AdapterLink(Clock& clock = DefaultClock()) : Clk(clock) {}
  AdapterLink(const AdapterLink&) = delete;
  AdapterLink& operator=(const AdapterLink&) = delete;

  Clock& Clk;

  // The held adapter, lent by whoever owns it; none when no adapter is held.
  Transport* AdapterDevice = nullptr;
  // The adapter is held and in its working mode: device traffic is allowed.
  bool AdapterReady = false;
  // The shared buffers of the block and boot-loader transfers. OutReport is
  // never cleared: each transfer writes only its own header and payload bytes
  // and leaves earlier contents beyond them.
  Report OutReport{};
  Report InReport{};
  // How long every read waits for its reply; expiry is a failed read.
  std::chrono::milliseconds ReplyTimeout{1000};

  // Reads `length` bytes from `address` on into `buffer`, in chunks of at most
  // MAX_CHUNK, each preceded by BLOCK_PAUSE. True when every chunk was accepted
  // (acknowledge non-zero, error byte 0); length 0 sends nothing and is true.
  // On failure, chunks read before the failing one are already in `buffer`
  // and LastFailure() says why.
  [[nodiscard]] bool ReadBlock(std::uint8_t command, std::uint16_t address, std::uint8_t* buffer,
                               std::uint16_t length);
  // Sends `length` bytes of `data` to `address` on, chunked and paced as
  // ReadBlock. True when every chunk was acknowledged; the error byte is not
  // examined. Stops at the first failed chunk.
  [[nodiscard]] bool WriteBlock(std::uint8_t command, std::uint16_t address,
                                const std::uint8_t* data, std::uint16_t length);
  // Sends one boot-form request, reads nothing. A count of 5 sends data bytes
  // 1 to 4 with length 4. False, and nothing sent, when the adapter is not
  // ready, no adapter is held or count is outside 0 to MAX_BOOT_COUNT.
  [[nodiscard]] bool SendBootCommand(std::uint8_t command, const std::uint8_t* data, int count);
  // Reads one reply and copies `length` data bytes into `buffer`. Returns
  // `length`; 0 on a failed read, a refused reply, a non-zero error byte, no
  // adapter or a length outside 0 to MAX_CHUNK; -1, reading nothing, when the
  // adapter is not ready. `buffer` is untouched unless `length` is returned.
  [[nodiscard]] int ReceiveBootReply(std::uint8_t* buffer, int length);
  // Sends the boot-loader exit request and reads its one-byte reply. Returns
  // ReceiveBootReply's result; 0 when the adapter is not ready or the send failed.
  [[nodiscard]] int LeaveBootLoader();
  // Sends the mode form of CMD_WRITE_ADAPTER and reads one reply; neither
  // outcome is examined. No pause and no readiness test: the caller checks.
  void SetAdapterMode(std::uint8_t mode);

  // Why the last failed transfer failed (tfNone after a success).
  TTransferFailure LastFailure() const { return lastFailure_; }

 protected:
  // One exchange on the held adapter: the request from OutReport-like
  // `request`, the reply into `reply`. Records why it failed.
  [[nodiscard]] bool Exchange(const Report& request, Report& reply);

 private:
  // The chunked, paced block transfer behind ReadBlock (`in` set) and
  // WriteBlock (`out` set).
  bool BlockTransfer(std::uint8_t command, std::uint16_t address, std::uint8_t* in,
                     const std::uint8_t* out, std::uint16_t length);
  // Records `why`; false, which converts to the 0 of the counting transfers.
  bool Fail(TTransferFailure why) {
    lastFailure_ = why;
    return false;
  }

  TTransferFailure lastFailure_ = tfNone;
};

}  // namespace servoprog
