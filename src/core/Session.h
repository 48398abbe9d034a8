// The session: the program state that lives for the whole run (the held
// adapter, its readiness, the two shared report buffers) and the operations on
// it. Kept in one object, not in globals, so independent sessions can coexist.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/Clock.h"
#include "core/View.h"
#include "device/Transport.h"

namespace servoprog {

class Session {
 public:
  explicit Session(SessionView& view, Clock& clock = DefaultClock());
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SessionView& View;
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

  // Report framing and transfers (device/Framing.cpp). None of them logs.

  // Reads `length` bytes from `address` on into `buffer`, in chunks of at most
  // MAX_CHUNK, each preceded by BLOCK_PAUSE. True when every chunk was accepted
  // (acknowledge non-zero, error byte 0); length 0 sends nothing and is true.
  // On failure, chunks read before the failing one are already in `buffer`.
  bool ReadBlock(std::uint8_t command, std::uint16_t address, std::uint8_t* buffer,
                 std::uint16_t length);
  // Sends `length` bytes of `data` to `address` on, chunked and paced as
  // ReadBlock. True when every chunk was acknowledged; the error byte is not
  // examined. Stops at the first failed chunk.
  bool WriteBlock(std::uint8_t command, std::uint16_t address, const std::uint8_t* data,
                  std::uint16_t length);
  // Sends one boot-form request, reads nothing. A count of 5 sends data bytes
  // 1 to 4 with length 4. False, and nothing sent, when the adapter is not
  // ready, no adapter is held or count is outside 0 to MAX_BOOT_COUNT.
  bool SendBootCommand(std::uint8_t command, const std::uint8_t* data, int count);
  // Reads one reply and copies `length` data bytes into `buffer`. Returns
  // `length`; 0 on a failed read, a refused reply, a non-zero error byte, no
  // adapter or a length outside 0 to MAX_CHUNK; -1, reading nothing, when the
  // adapter is not ready. `buffer` is untouched unless `length` is returned.
  int ReceiveBootReply(std::uint8_t* buffer, int length);
  // Sends the boot-loader exit request and reads its one-byte reply. Returns
  // ReceiveBootReply's result; 0 when the adapter is not ready or the send failed.
  int LeaveBootLoader();
  // Sends the mode form of CMD_WRITE_ADAPTER and reads one reply; neither
  // outcome is examined. No pause and no readiness test: the caller checks.
  void SetAdapterMode(std::uint8_t mode);
};

}  // namespace servoprog
