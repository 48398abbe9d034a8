// Adapter and servo presence: taking the adapter when it arrives, bringing it
// into its working mode, the identify poll, and letting go when it leaves.
#include "common/Text.h"
#include "device/Commands.h"
#include "session/Session.h"

#include <cstdio>

namespace servoprog {

namespace {

std::string ModeProblem(std::uint8_t mode) {
  char text[96];
  std::snprintf(text, sizeof text,
                "the adapter was found in mode 0x%02X and not brought to its working mode 0x%02X",
                mode, ADAPTER_MODE_READY);
  return text;
}

}  // namespace

void Session::SetPollTimer(bool enabled) {
  tmr1Enabled_ = enabled;
  View.SetPollTimer(enabled);
}

void Session::ResetInfoCaptions() {
  firmware_.clear();
  name_.clear();
  date_.clear();
  for (TInfoLabel label : {ilServoName, ilManuf, ilFirm, ilServoName4, ilManuf4, ilFirm4})
    View.SetInfoCaption(label, InfoPrefix(label));
}

Task<void> Session::jv1Arrival(std::uint16_t vendorId, std::uint16_t productId) {
  if (vendorId != ADAPTER_VENDOR_ID || productId != ADAPTER_PRODUCT_ID) co_return;
  // Attaching talks to the adapter: never in the middle of another run.
  if (Busy()) {
    arrivalDeferred_ = true;
    co_return;
  }
  if (AdapterDevice == nullptr && jv1 != nullptr)
    AdapterDevice = jv1->CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  if (AdapterDevice != nullptr) {
    AdapterCheckedOut = true;
    ActivityScope activity(*this, "attaching the adapter");
    co_await AttachAdapter();
    // A servo still plugged in is announced afresh by the next poll.
    ServoWasPresent = false;
    ServoPresent = false;
  } else {
    AdapterCheckedOut = false;
    ResetAdapterState();
    SetPollTimer(false);
  }
}

Task<void> Session::AttachAdapter() {
  const bool ready = co_await InitAdapter();
  if (!ready) {
    AdapterAnnounced = false;
    co_return;
  }
  AdapterAnnounced = true;
  AdapterReady = true;
  silenceHinted_ = false;
  AdapterProblem.clear();
  View.ClearSmallMemo();
  View.LogMessage("Info:" + AdapterDevice->ProductString());
  View.LogMessage("Adapter plug-in!");
  PollFailure = tfNone;
  View.ShowConnection(true);
  SetPollTimer(true);
}

Task<bool> Session::InitAdapter() {
  std::uint8_t settings[ADAPTER_SETTINGS_SIZE] = {};
  const bool read = co_await ReadBlock(CMD_READ_ADAPTER, 0, settings, ADAPTER_SETTINGS_SIZE);
  if (!read) {
    AdapterProblem = std::string("the adapter's settings could not be read: ") +
                     TransferFailureText(LastFailure());
    co_return false;
  }
  if (settings[0] != 0) {
    if (settings[0] == ADAPTER_MODE_READY) co_return true;
    AdapterProblem = ModeProblem(settings[0]);
    co_return false;
  }
  // An adapter fresh from the factory is in mode 0: writing its settings back
  // at the working mode's address switches it over. Only the mode byte read
  // back decides, so neither transfer's own result is consulted.
  (void)co_await WriteBlock(CMD_WRITE_ADAPTER, ADAPTER_SETTINGS_ADDRESS, settings,
                           ADAPTER_SETTINGS_SIZE);
  (void)co_await ReadBlock(CMD_READ_ADAPTER, 0, settings, ADAPTER_SETTINGS_SIZE);
  if (settings[0] != ADAPTER_MODE_READY) {
    AdapterProblem = ModeProblem(settings[0]);
    co_return false;
  }
  View.LogMessage("Initial read parameter!");
  co_return true;
}

void Session::ResetAdapterState() {
  AdapterReady = false;
  PollFailure = tfNone;
  View.ShowConnection(false);
  if (AdapterAnnounced) View.LogMessage("Adapter remove!");
  ServoWasPresent = false;
  ServoPresent = false;
  ControlsFromServo = false;
  knownBlock_.reset();
  ResetInfoCaptions();
}

void Session::jv1DeviceUnplug(const std::string& departingPath) {
  if (AdapterDevice == nullptr || AdapterDevice->Path() != departingPath) return;
  AdapterReady = false;
  SetPollTimer(false);
  AdapterCheckedOut = false;
  AdapterProblem.clear();
  Transport* departing = AdapterDevice;
  AdapterDevice = nullptr;
  // A reply awaited from it now never comes.
  TransportGone(departing);
  if (jv1 != nullptr) jv1->Release(departing);
  ResetAdapterState();
}

Task<void> Session::tmr1Timer() {
  if (Busy()) co_return;
  if (!AdapterReady) {
    PollBusy = false;
    co_return;
  }
  PollBusy = true;
  ActivityScope activity(*this, "polling for the servo");
  // The poll has buffers of its own, so it never disturbs the shared ones.
  Report request{};
  request[0] = REPORT_ID;
  request[REQ_COMMAND] = CMD_IDENTIFY;
  request[REQ_LENGTH] = 4;
  Report reply{};
  const bool exchanged = co_await Exchange(request, reply);
  // The log stays silent about a failed poll. The view hears once that the
  // adapter stopped answering, and once that it answers again; the hint says
  // it once too.
  const TTransferFailure failure = exchanged ? tfNone : LastFailure();
  const bool changed = (failure == tfNone) != (PollFailure == tfNone);
  PollFailure = failure;
  if (changed) View.ShowAdapterAnswering(failure == tfNone);
  if (!exchanged) {
    if (LastFailure() == tfTimedOut && !silenceHinted_) {
      silenceHinted_ = true;
      GiveHint(AdapterSilentHint());
    }
    co_return;
  }
  silenceHinted_ = false;

  // The poll, unlike the block transfers, takes only an acknowledge of exactly 1.
  if (reply[REPLY_ACK] == 1 && reply[REPLY_ERROR] == 0) {
    const std::uint8_t type = reply[REPLY_DATA];
    const std::uint8_t marker = reply[REPLY_DATA + 2];
    if (type == 3 && marker == 0x13) {
      ServoPresent = true;
      ServoKind = skType3;
      View.SetActivePage(pgType3);
    } else if (type == 4 && marker == 0x13) {
      ServoPresent = true;
      ServoKind = skType4;
      View.SetActivePage(pgType4);
    } else {
      ServoPresent = false;
      ServoKind = skNone;
      View.SetActivePage(pgType3);
    }
  } else {
    ServoPresent = false;
  }

  if (!ServoWasPresent && ServoPresent) co_await IdentifyNewServo(reply);
  if (ServoWasPresent && !ServoPresent) {
    ControlsFromServo = false;
    View.LogMessage("Servo remove!");
  }
  ServoWasPresent = ServoPresent;
  PollBusy = false;
}

Task<void> Session::IdentifyNewServo(const Report& reply) {
  co_await Pause(BLOCK_PAUSE);
  View.LogMessage("Servo plug-in!");
  ControlsFromServo = false;
  // Another servo, or the same one changed elsewhere: known once read.
  knownBlock_.reset();
  const std::string version =
      VersionText(reply[REPLY_DATA + 1], reply[REPLY_DATA + 2], reply[REPLY_DATA + 3]);
  const bool type4 = ServoKind == skType4;
  SetFirmwareText(type4 ? ilFirm4 : ilFirm, version);

  ParamBlock block{};
  // A servo whose block cannot be read still counts as present; it is not
  // identified again until a poll has seen it gone.
  const bool read = co_await ReadBlock(CMD_READ_PARAMS, 0, block.data(), PARAM_BLOCK_SIZE);
  if (!read) co_return;
  ServoName = BlockName(block);
  const std::string date = BlockDate(block);
  if (type4) {
    SetNameText(ilServoName4, ServoName);
    SetDateText(ilManuf4, date);
    View.SetDefaultEnabled(false);
    Pages.ShowParametersType4(block);
  } else {
    SetNameText(ilServoName, ServoName);
    View.SetDefaultEnabled(DefaultAllowed(block));
    SetDateText(ilManuf, date);
    Pages.ShowParameters(block);
  }
  ControlsFromServo = true;
  BlockRead(block);
}

}  // namespace servoprog
