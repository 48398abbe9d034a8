// The session: the program state that lives for the whole run (the held
// adapter, its readiness, the two shared report buffers) and the operations on
// it. Kept in one object, not in globals, so independent sessions can coexist.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/Clock.h"
#include "core/View.h"
#include "device/Transport.h"
#include "params/ParamFile.h"
#include "params/ParamPages.h"
#include "params/ServoKind.h"

namespace servoprog {

// Hands out adapter devices to the session and takes them back: the role of
// the device controller, behind an interface so tests can lend any transport.
class AdapterLender {
 public:
  virtual ~AdapterLender() = default;
  // The first present, not yet held device with these IDs, opened; nullptr when none.
  virtual Transport* CheckOutByID(std::uint16_t vendorId, std::uint16_t productId) = 0;
  // Gives a device back; it must stay valid until then, even after its removal.
  virtual void Release(Transport* device) = 0;
};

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

  // --- Adapter and servo presence (device/Presence.cpp) ---

  // Where adapters come from; must be set before the first arrival.
  AdapterLender* jv1 = nullptr;
  // The last adapter arrival left a device held.
  bool AdapterCheckedOut = false;
  // The last attach succeeded, so a removal is to be logged.
  bool AdapterAnnounced = false;
  // A poll started and has not completed; no device command runs meanwhile.
  bool PollBusy = false;
  // The latest and the previous completed poll saw a servo of a known kind.
  bool ServoPresent = false;
  bool ServoWasPresent = false;
  TServoKind ServoKind = skNone;
  std::string ServoName;
  // The 300 ms poll timer runs (the front end calls tmr1Timer while it does).
  bool PollTimerEnabled() const { return tmr1Enabled_; }

  // A device with these IDs arrived. Only the adapter's IDs are acted on.
  void jv1Arrival(std::uint16_t vendorId, std::uint16_t productId);
  // Initialises the held adapter and announces it; silent when that fails.
  void AttachAdapter();
  // Brings the held adapter into its working mode; true when it is in it.
  bool InitAdapter();
  // Marks the adapter not ready and blanks the servo information.
  void ResetAdapterState();
  // The device with this path went away; acts only when it is the held adapter.
  void jv1DeviceUnplug(const std::string& departingPath);
  // One identify poll.
  void tmr1Timer();

  // --- Parameters and the commands on them (params/SessionCommands.cpp) ---

  // The block that Write sends, Open fills and Save stores; zero at start.
  ParamBlock ParamImage{};
  // The controls of the two parameter pages.
  ParamPages Pages;

  // The block the last Read got from the servo (any kind, type 2 included),
  // kept for saving it byte for byte; empty until a Read succeeded.
  std::optional<ParamBlock> LastReadBlock;

  // Read: identifies the servo and decodes its block into the controls.
  // ParamImage is left alone.
  void imgReadClick();
  // Write: reads the servo's block, merges the controls into it, writes it.
  void img5Click();
  // Factory default.
  void vgcrnrbtnCornerButton9Click();
  // Open: loads the parameter file the user chose into ParamImage and shows it
  // on the page of ServoKind. On failure nothing changes and the result says why.
  FileResult imgOpenClick(const std::filesystem::path& path);
  // Save: merges the controls of ServoKind into ParamImage and stores it in the
  // chosen file, atomically. On failure nothing changes and the result says why.
  FileResult imgSaveClick(const std::filesystem::path& path);

 private:
  // The chunked, paced block transfer behind ReadBlock (`in` set) and
  // WriteBlock (`out` set).
  bool BlockTransfer(std::uint8_t command, std::uint16_t address, std::uint8_t* in,
                     const std::uint8_t* out, std::uint16_t length);
  void SetPollTimer(bool enabled);
  void ResetInfoCaptions();
  void IdentifyNewServo(const Report& reply);
  // Name and production-date text of a block; the default-button rule.
  static std::string BlockName(const ParamBlock& block);
  static std::string BlockDate(const ParamBlock& block);
  static bool DefaultAllowed(const ParamBlock& block);

  bool tmr1Enabled_ = false;
};

}  // namespace servoprog
