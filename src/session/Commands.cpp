// The user's Read, Write and Default commands on the servo behind the adapter,
// and Open and Save of parameter files.
#include <cstdio>

#include "common/Text.h"
#include "device/Commands.h"
#include "session/Session.h"

namespace servoprog {

Task<Result> Session::imgReadClick() {
  if (Busy()) co_return BusyRefusal();
  if (!AdapterReady || PollBusy) {
    View.LogMessage("Error 01:Please check connect of module!");
    co_return Result::Refused(!AdapterReady ? "the adapter is not ready" : "the last poll failed");
  }
  BusyScope busy(*this);
  SetActivity("identifying the servo");
  std::uint8_t id[4] = {};
  const bool identified = co_await ReadBlock(CMD_IDENTIFY, 0, id, sizeof id);
  TServoKind kind = skNone;
  if (identified) {
    if (id[0] == 3 && id[2] == 0x13)
      kind = skType3;
    else if (id[0] == 2 && id[2] == 0x13)
      kind = skType2;
    else if (id[0] == 4)
      kind = skType4;
  }
  ServoKind = kind;
  if (kind == skNone) {
    View.LogMessage("Error 02:Please check connect of module!");
    ServoName.clear();
    ControlsFromServo = false;
    firmware_.clear();
    name_.clear();
    date_.clear();
    for (TInfoLabel label : {ilFirm, ilFirm4, ilServoName, ilServoName4, ilManuf, ilManuf4})
      View.SetInfoCaption(label, InfoPrefix(label));
    if (!identified) co_return TransferFailed("the servo could not be identified");
    // A servo answered (an all-zero reply is what no servo gives) but its
    // firmware does not report itself valid; an update under way says what
    // went wrong in its own way.
    const bool answered = id[0] != 0 || id[1] != 0 || id[2] != 0 || id[3] != 0;
    if (answered && !UpdateRunning) GiveHint(FirmwareNotRunningHint());
    co_return Result::Failed("the servo's reply names no known kind of servo");
  }
  SetFirmwareText(ilFirm, VersionText(id[1], id[2], id[3]));

  SetActivity("reading the servo's parameters");
  co_await Pause(BLOCK_PAUSE);
  ParamBlock block{};
  const bool read = co_await ReadBlock(CMD_READ_PARAMS, 0, block.data(), PARAM_BLOCK_SIZE);
  if (!read) {
    View.LogMessage("Error 03:Can't read parameter!");
    co_return TransferFailed("the parameter block could not be read");
  }
  LastReadBlock = block;
  BlockRead(block);
  const std::string name = BlockName(block);
  if (kind == skType3) {
    ServoName = name;
    SetNameText(ilServoName, name);
    SetDateText(ilManuf, BlockDate(block));
    View.SetDefaultEnabled(DefaultAllowed(block));
    Pages.ShowParameters(block);
    ControlsFromServo = true;
    View.LogMessage("Success read parameter!");
  } else if (kind == skType4) {
    // The type-4 page's labels stay as they are; the details are still known.
    ServoName = name;
    name_ = name;
    date_ = BlockDate(block);
    View.SetDefaultEnabled(false);
    Pages.ShowParametersType4(block);
    ControlsFromServo = true;
    View.LogMessage("Success read parameter!");
  }
  // A type-2 servo's block has no codec: it is read and carried, nothing shown.
  co_return Result::Done();
}

Task<Result> Session::img5Click() {
  if (Busy()) co_return BusyRefusal();
  if (!AdapterReady || ServoKind == skNone || PollBusy) {
    View.LogMessage("Error 05:Please check connect or module");
    co_return Result::Refused(!AdapterReady    ? "the adapter is not ready"
                           : PollBusy       ? "the last poll failed"
                                            : "no servo has been identified");
  }
  BusyScope busy(*this);
  SetActivity("reading the servo's parameters");
  // Merge into the servo's own current block, so every byte the controls do
  // not cover goes back exactly as the servo holds it.
  ParamBlock block{};
  const bool read = co_await ReadBlock(CMD_READ_PARAMS, 0, block.data(), PARAM_BLOCK_SIZE);
  if (!read) {
    View.LogMessage("Error 04:Can't read parameter!");
    co_return TransferFailed("the servo's block could not be read before writing");
  }
  BlockRead(block);
  ParamImage = block;
  Pages.Collect(ParamImage, ServoKind);
  SetActivity("writing the servo's parameters");
  const bool written = co_await WriteBlock(CMD_WRITE_PARAMS, 0, ParamImage.data(),
                                          PARAM_BLOCK_SIZE);
  if (!written) {
    // Part of the block may have arrived: what the servo holds is not known.
    knownBlock_.reset();
    View.LogMessage("Error 06:Can't write parameter!");
    co_return TransferFailed("the parameter block could not be written");
  }
  knownBlock_ = ParamImage;
  View.LogMessage("Success write parameter!");
  co_return Result::Done();
}

Task<Result> Session::vgcrnrbtnCornerButton9Click() {
  if (Busy()) co_return BusyRefusal();
  if (!AdapterReady || PollBusy)
    co_return Result::Refused(!AdapterReady ? "the adapter is not ready" : "the last poll failed");
  BusyScope busy(*this);
  SetActivity("restoring the factory settings");
  // Whatever the answer, the servo may now hold its factory block.
  knownBlock_.reset();
  std::uint8_t answer = 0;
  const bool done = co_await ReadBlock(CMD_DEFAULT, 0, &answer, 1);
  if (done && answer == 0xAA) {
    View.LogMessage("Success to default!");
    co_return Result::Done();
  }
  View.LogMessage("Error! Can't set default!");
  if (!done) co_return TransferFailed("the factory-default request failed");
  char text[64];
  std::snprintf(text, sizeof text, "the servo answered 0x%02X instead of 0xAA", answer);
  co_return Result::Failed(text);
}

Result Session::imgOpenClick(const std::filesystem::path& path) {
  if (Busy()) return BusyRefusal();
  FileResult opened = OpenParamFile(path, ParamImage, Pages, ServoKind);
  if (!opened) return Result::Failed(opened.error);
  // Whatever the page shows now came from the file, not from the servo.
  if (ServoKind == skType3 || ServoKind == skType4) ControlsFromServo = false;
  return Result::Done();
}

Result Session::LoadBlock(const ParamBlock& block) {
  if (Busy()) return BusyRefusal();
  ParamImage = block;
  Pages.Show(ParamImage, ServoKind);
  if (ServoKind == skType3 || ServoKind == skType4) ControlsFromServo = false;
  return Result::Done();
}

std::optional<ParamBlock> Session::KnownBlock() const {
  if (!ServoPresent) return std::nullopt;
  return knownBlock_;
}

Result Session::SaveKnownBlock(const std::filesystem::path& path) const {
  std::optional<ParamBlock> block = KnownBlock();
  if (!block) return Result::Refused("the servo's parameters have not been read");
  FileResult saved = SaveParamFile(path, *block, Pages, skNone);
  if (!saved) return Result::Failed(saved.error);
  return Result::Done();
}

Result Session::imgSaveClick(const std::filesystem::path& path) {
  if (Busy()) return BusyRefusal();
  FileResult saved = SaveParamFile(path, ParamImage, Pages, ServoKind);
  if (!saved) return Result::Failed(saved.error);
  return Result::Done();
}

}  // namespace servoprog
