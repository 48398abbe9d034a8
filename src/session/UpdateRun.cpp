#include "session/UpdateRun.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "device/Commands.h"

namespace servoprog {
namespace {

// The only fixed pause of the update: between the boot entry request and
// the reading of its reply.
constexpr std::chrono::milliseconds BOOT_ENTRY_PAUSE{5};
constexpr const char* COMMON_FAILURE_LINE = "Error Update,please check connect.";

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// Letter case folded as the single-byte (Latin-1) user locale folds it.
unsigned char FoldCase(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
  return c;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

UpdateRun::UpdateRun(Session& session, UpdateSettings settings)
    : session_(session), settings_(std::move(settings)) {
  if (!settings_.Random) settings_.Random = MakeBootRandom();
}

UpdateRun::~UpdateRun() = default;

void UpdateRun::End(Result outcome, bool restartPoll) {
  if (restartPoll) session_.SetPollTimer(true);
  outcome_ = std::move(outcome);
  state_ = usEnded;
  // Last: leaving the busy state may attach an adapter that arrived meanwhile.
  busy_.reset();
}

void UpdateRun::LeaveAndEnd(const std::string& line, const std::string& reason) {
  (void)session_.LeaveBootLoader();
  session_.SetPollTimer(true);
  if (!line.empty()) session_.View.LogMessage(line);
  End(Result::Failed(reason), false);
}

void UpdateRun::CommonFailureExit(const std::string& reason) {
  // With the adapter gone nothing is sent and no reply is awaited.
  (void)session_.LeaveBootLoader();
  session_.View.LogMessage(COMMON_FAILURE_LINE);
  End(Result::Failed(reason), false);
}

void UpdateRun::Start() {
  if (state_ != usIdle) return;
  Session& s = session_;
  if (s.Busy()) {
    End(Result::Refused("another command is still running"), false);
    return;
  }
  s.SetPollTimer(false);
  modeSwitched_ = false;
  if (!s.AdapterReady || s.PollBusy) {
    s.View.LogMessage("Error :Please check connect of module!");
    End(Result::Refused(!s.AdapterReady ? "the adapter is not ready" : "the last poll failed"),
        false);
    return;
  }
  if (s.ServoKind == skNone && s.AdapterDevice != nullptr &&
      s.AdapterDevice->ProductString().find("1.2") != std::string::npos) {
    s.SetAdapterMode(0x00);
    modeSwitched_ = true;
    // Only what it leaves in ServoKind and ServoName counts.
    (void)s.imgReadClick();
  }
  busy_.emplace(s);

  const std::uint8_t entry[5] = {0x00, 0x01, 0x02, 0x03, 0x04};
  (void)s.SendBootCommand(CMD_BOOT_VERSION, entry, 5);
  s.Clk.Sleep(BOOT_ENTRY_PAUSE);
  std::uint8_t reply[6] = {};
  (void)s.ReceiveBootReply(reply, 6);
  if (reply[0] != 'V') {
    s.View.LogMessage("Boot Version:ERROR!");
    (void)s.LeaveBootLoader();
    End(Result::Failed("the servo's boot loader did not answer"), true);
    return;
  }
  char version[32];
  std::snprintf(version, sizeof version, "Boot Version:%c%c%c%c", reply[0], reply[1], reply[2],
                reply[3]);
  s.View.LogMessage(version);
  servoModel_ = {reply[4], reply[5]};
  if (reply[3] == '2' && reply[1] == '0') {
    s.View.LogMessage(
        "Boot Version is too old, Can't update.Please use v1.1 software to update.");
    (void)s.LeaveBootLoader();
    End(Result::Failed("the servo's boot loader is too old for this update"), true);
    return;
  }
  state_ = usWantPackage;
}

void UpdateRun::PackageCancelled() {
  if (state_ != usWantPackage) return;
  (void)session_.LeaveBootLoader();
  session_.View.LogMessage(COMMON_FAILURE_LINE);
  // Nothing was erased: the poll goes on, so the servo is seen again.
  End(Result::Failed("no package was chosen"), true);
}

void UpdateRun::PackageChosen(const std::filesystem::path& path) {
  if (state_ != usWantPackage) return;
  Session& s = session_;
  const PackageFile file = DecryptPackageFile(
      path, settings_.KeyByte, settings_.CheckByte,
      [&s](const std::string& title, const std::string& text) {
        s.View.ShowMessageBox(title, text);
      });
  if (file.Code != AES_DEC_OK) {
    const std::string why = file.Code == AES_DEC_OPEN_FAILED
                                ? file.Error
                                : "Can't decrypt the package: " + file.Error;
    LeaveAndEnd("Error Update-04:" + why + ".", "the package could not be read: " + file.Error);
    return;
  }
  package_ = ParsePackage(file.Text);

  const BootLine sent = KeyExchangePayload(settings_.Random);
  (void)s.SendBootCommand(CMD_BOOT_KEY, sent.data(), BOOT_PAYLOAD_SIZE);
  BootLine reply{};
  // -1 (the adapter went away) counts as an answer; only 0 fails here.
  if (s.ReceiveBootReply(reply.data(), BOOT_PAYLOAD_SIZE) == 0) {
    LeaveAndEnd("Error Update-01 please check connect.", "the key exchange got no reply");
    return;
  }
  sessionKey_ = SessionKeyFrom(sent, reply);
  CheckPackage();
}

void UpdateRun::CheckPackage() {
  Session& s = session_;
  if (package_.LineCount == 0 || (package_.HasHeader && package_.HeaderFault)) {
    const std::string fault = package_.HeaderFault->Text();
    LeaveAndEnd("Error Update-03:Package " + fault + ".", "the package is damaged: " + fault);
    return;
  }
  if (!package_.HasHeader) {
    LeaveAndEnd("", "the package has no header line");
    return;
  }
  if (package_.Model != servoModel_) {
    LeaveAndEnd("Error 1030:Firmware is incorrect.", "the package is for another model of servo");
    return;
  }
  const std::string servoName = WithoutBlanks(s.ServoName);
  const bool known = servoName.size() >= 2 || s.ServoKind != skNone;
  if (known && !SameTextIgnoringCase(package_.ModelName, servoName)) {
    LeaveAndEnd("Error 1031:Firmware is incorrect.", "the package is for another servo");
    return;
  }
  // The whole package is checked before the first erase, and before the
  // user is asked to take a risk: a package that cannot be written whole
  // must never leave the servo half-written, nor be offered for a Yes.
  if (package_.BodyFault) {
    const std::string fault = package_.BodyFault->Text();
    LeaveAndEnd("Error Update-03:Package " + fault + ".", "the package is damaged: " + fault);
    return;
  }
  if (known) {
    BeginProgramming();
    return;
  }
  question_ =
      "Unable to determine the current module model.The firmware you currently select is "
      "suitable for module [ " +
      package_.ModelName +
      " ].If you select an inappropriate firmware to update to the current module, it may "
      "cause damage.Please select YES to update, else please choose No.";
  // An answer given to an earlier run never counts for this one.
  confirmed_ = 0;
  state_ = usWantAnswer;
}

void UpdateRun::Answer(int confirmed) {
  if (state_ != usWantAnswer) return;
  confirmed_ = confirmed;
  if (confirmed_ == 0) {
    LeaveAndEnd("Error 1032:Firmware upgrade is terminated.", "the update was not confirmed");
    return;
  }
  BeginProgramming();
}

void UpdateRun::BeginProgramming() {
  session_.View.LogMessage("Update....Don't Remove device!");
  next_ = 0;
  state_ = usProgramming;
}

bool UpdateRun::SendErase(const PackageLine& line) {
  const BootLine request = ErasePayload(line, sessionKey_, settings_.Random);
  (void)session_.SendBootCommand(CMD_BOOT_DATA, request.data(), BOOT_PAYLOAD_SIZE);
  std::uint8_t reply = 0;
  (void)session_.ReceiveBootReply(&reply, 1);
  return reply == BOOT_ERASE_DONE;
}

bool UpdateRun::SendWrite(const PackageLine& line, std::size_t j) {
  const BootLine request = WritePayload(line, sessionKey_, settings_.Random);
  (void)session_.SendBootCommand(CMD_BOOT_DATA, request.data(), BOOT_PAYLOAD_SIZE);
  std::uint8_t reply = 0;
  (void)session_.ReceiveBootReply(&reply, 1);
  if (reply == line.Checksum()) return true;
  session_.View.LogMessage("Error Update-02 Write error.");
  char text[48];
  std::snprintf(text, sizeof text, "-->0x%.2x at %zu line", reply, j);
  session_.View.LogMessage(text);
  return false;
}

void UpdateRun::Step() {
  if (state_ != usProgramming) return;
  const std::size_t j = next_;
  const PackageLine line = package_.Line(j);
  if (line.Erase && !SendErase(line)) {
    session_.View.LogMessage("Error Update-02 Erase error.");
    CommonFailureExit("the servo did not confirm the erase of line " + std::to_string(j + 1));
    return;
  }
  if (line.Write && !SendWrite(line, j)) {
    CommonFailureExit("the servo did not confirm the write of line " + std::to_string(j + 1));
    return;
  }
  progress_ = static_cast<int>(j * 100 / package_.LineCount);
  session_.View.ReplaceSmallMemoLastLine(std::to_string(progress_) + "%");
  next_ = j + 1;
  if (next_ >= package_.LineCount) SucceedEnd();
}

void UpdateRun::SucceedEnd() {
  Session& s = session_;
  if (modeSwitched_) s.SetAdapterMode(ADAPTER_MODE_READY);
  (void)s.LeaveBootLoader();
  s.PollBusy = false;
  s.ServoPresent = false;
  s.ServoWasPresent = false;
  s.ServoKind = skNone;
  // The servo runs new firmware: its block is read afresh when the poll finds it.
  s.ControlsFromServo = false;
  s.SetPollTimer(true);
  s.View.LogMessage("Success Update!");
  progress_ = 100;
  End(Result::Done(), false);
}

void UpdateRun::Interrupt() {
  switch (state_) {
    case usWantPackage:
      PackageCancelled();
      break;
    case usWantAnswer:
      Answer(0);
      break;
    case usProgramming:
      session_.View.LogMessage("Error Update-05 Update interrupted.");
      CommonFailureExit("the update was interrupted after line " + std::to_string(next_));
      break;
    case usIdle:
    case usEnded:
      break;
  }
}

}  // namespace servoprog
