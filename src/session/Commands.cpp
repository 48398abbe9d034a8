// The user's Read, Write and Default commands on the servo behind the adapter.
#include "common/Text.h"
#include "device/Commands.h"
#include "session/Session.h"

namespace servoprog {

void Session::imgReadClick() {
  if (!AdapterReady || PollBusy) {
    View.LogMessage("Error 01:Please check connect of module!");
    return;
  }
  std::uint8_t id[4] = {};
  const bool identified = ReadBlock(CMD_IDENTIFY, 0, id, sizeof id);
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
    for (TInfoLabel label : {ilFirm, ilFirm4, ilServoName, ilServoName4, ilManuf, ilManuf4})
      View.SetInfoCaption(label, InfoPrefix(label));
    return;
  }
  View.SetInfoCaption(ilFirm, std::string(InfoPrefix(ilFirm)) + VersionText(id[1], id[2], id[3]));

  Clk.Sleep(BLOCK_PAUSE);
  ParamBlock block{};
  if (!ReadBlock(CMD_READ_PARAMS, 0, block.data(), PARAM_BLOCK_SIZE)) {
    View.LogMessage("Error 03:Can't read parameter!");
    return;
  }
  LastReadBlock = block;
  const std::string name = BlockName(block);
  if (kind == skType3) {
    ServoName = name;
    View.SetInfoCaption(ilServoName, std::string(InfoPrefix(ilServoName)) + name);
    View.SetInfoCaption(ilManuf, std::string(InfoPrefix(ilManuf)) + BlockDate(block));
    View.SetDefaultEnabled(DefaultAllowed(block));
    Pages.ShowParameters(block);
    View.LogMessage("Success read parameter!");
  } else if (kind == skType4) {
    ServoName = name;
    View.SetDefaultEnabled(false);
    Pages.ShowParametersType4(block);
    View.LogMessage("Success read parameter!");
  }
  // A type-2 servo's block has no codec: it is read and carried, nothing shown.
}

void Session::img5Click() {
  if (!AdapterReady || ServoKind == skNone || PollBusy) {
    View.LogMessage("Error 05:Please check connect or module");
    return;
  }
  // Merge into the servo's own current block, so every byte the controls do
  // not cover goes back exactly as the servo holds it.
  ParamBlock block{};
  if (!ReadBlock(CMD_READ_PARAMS, 0, block.data(), PARAM_BLOCK_SIZE)) {
    View.LogMessage("Error 04:Can't read parameter!");
    return;
  }
  ParamImage = block;
  if (ServoKind == skType3)
    Pages.CollectParameters(ParamImage);
  else if (ServoKind == skType4)
    Pages.CollectParametersType4(ParamImage);
  if (WriteBlock(CMD_WRITE_PARAMS, 0, ParamImage.data(), PARAM_BLOCK_SIZE))
    View.LogMessage("Success write parameter!");
  else
    View.LogMessage("Error 06:Can't write parameter!");
}

void Session::vgcrnrbtnCornerButton9Click() {
  if (!AdapterReady || PollBusy) return;
  std::uint8_t answer = 0;
  const bool done = ReadBlock(CMD_DEFAULT, 0, &answer, 1);
  View.LogMessage(done && answer == 0xAA ? "Success to default!" : "Error! Can't set default!");
}

FileResult Session::imgOpenClick(const std::filesystem::path& path) {
  return OpenParamFile(path, ParamImage, Pages, ServoKind);
}

FileResult Session::imgSaveClick(const std::filesystem::path& path) {
  return SaveParamFile(path, ParamImage, Pages, ServoKind);
}

}  // namespace servoprog
