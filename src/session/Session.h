// The session: the program state that lives for the whole run (the held
// adapter, its readiness, the two shared report buffers) and the operations on
// it. Kept in one object, not in globals, so independent sessions can coexist.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/Clock.h"
#include "device/AdapterLender.h"
#include "device/Framing.h"
#include "session/View.h"
#include "params/ParamFile.h"
#include "params/ParamPages.h"
#include "params/ServoKind.h"

namespace servoprog {

class Session : public AdapterLink {
 public:
  explicit Session(SessionView& view, Clock& clock = DefaultClock());

  SessionView& View;

  // The held adapter, its readiness, the report buffers, the reply time-out
  // and the transfers come from AdapterLink.

  // --- Adapter and servo presence (Presence.cpp) ---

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

  // --- Parameters and the commands on them (Commands.cpp) ---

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
  void SetPollTimer(bool enabled);
  void ResetInfoCaptions();
  void IdentifyNewServo(const Report& reply);

  bool tmr1Enabled_ = false;
};

}  // namespace servoprog
