#include "session/UpdateRun.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

UpdateRun::~UpdateRun() {
  // A run suspended in its conversation is the one the link waits on.
  if (body_ && !body_.Done()) session_.ForgetWait();
}

const char* UpdateRun::StateName(TUpdateState state) {
  switch (state) {
    case usIdle:
      return "not started";
    case usEntering:
      return "entering the boot loader";
    case usWantPackage:
      return "waiting for a package";
    case usChecking:
      return "checking the package";
    case usWantAnswer:
      return "waiting for an answer";
    case usProgramming:
      return "programming";
    case usLeaving:
      return "leaving the boot loader";
    case usEnded:
      return "ended";
  }
  return "";
}

void UpdateRun::Changed() {
  if (OnChange) OnChange();
}

void UpdateRun::Start() {
  if (state_ != usIdle) return;
  state_ = usEntering;
  body_ = Body();
  body_.Start();
}

void UpdateRun::End(Result outcome, bool restartPoll) {
  if (restartPoll) session_.SetPollTimer(true);
  if (std::exchange(marked_, false)) session_.UpdateRunning = false;
  outcome_ = std::move(outcome);
  state_ = usEnded;
  // Leaving the busy state lets an adapter that arrived meanwhile attach.
  busy_.reset();
  Changed();
}

Task<void> UpdateRun::LeaveAndEnd(std::string line, std::string reason,
                                  std::optional<Hint> hint) {
  state_ = usLeaving;
  (void)co_await session_.LeaveBootLoader();
  session_.SetPollTimer(true);
  if (!line.empty()) session_.View.LogMessage(line);
  if (hint) session_.GiveHint(*hint);
  End(Result::Failed(reason), false);
}

Task<void> UpdateRun::CommonFailureExit(std::string reason) {
  state_ = usLeaving;
  // With the adapter gone nothing is sent and no reply is awaited.
  (void)co_await session_.LeaveBootLoader();
  session_.View.LogMessage(COMMON_FAILURE_LINE);
  if (erased_) session_.GiveHint(FirmwareIncompleteHint());
  End(Result::Failed(reason), false);
}

Task<void> UpdateRun::WaitForUser(TUpdateState state) {
  state_ = state;
  Changed();
  // The front end may have answered inside OnChange already.
  if (state_ == state) co_await session_.AwaitInput();
}

void UpdateRun::PackageChosen(const std::filesystem::path& path) {
  if (state_ != usWantPackage) return;
  chosen_ = path;
  state_ = usChecking;
  session_.Resume();
}

void UpdateRun::PackageCancelled() {
  if (state_ != usWantPackage) return;
  chosen_.reset();
  state_ = usLeaving;
  session_.Resume();
}

void UpdateRun::Answer(int confirmed) {
  if (state_ != usWantAnswer) return;
  confirmed_ = confirmed;
  state_ = confirmed_ != 0 ? usProgramming : usLeaving;
  session_.Resume();
}

void UpdateRun::Interrupt() {
  switch (state_) {
    case usWantPackage:
      PackageCancelled();
      break;
    case usWantAnswer:
      Answer(0);
      break;
    case usEntering:
    case usChecking:
    case usProgramming:
      // Acted on between two lines, never inside one.
      interrupted_ = true;
      break;
    case usIdle:
    case usLeaving:
    case usEnded:
      break;
  }
}

Task<void> UpdateRun::Body() {
  Session& s = session_;
  if (s.Busy()) {
    End(Result::Refused("another command is still running"), false);
    co_return;
  }
  s.SetPollTimer(false);
  s.UpdateRunning = true;
  marked_ = true;
  modeSwitched_ = false;
  if (!s.AdapterReady || s.PollBusy) {
    s.View.LogMessage("Error :Please check connect of module!");
    End(Result::Refused(!s.AdapterReady ? "the adapter is not ready" : "the last poll failed"),
        false);
    co_return;
  }
  if (s.ServoKind == skNone && s.AdapterDevice != nullptr &&
      s.AdapterDevice->ProductString().find("1.2") != std::string::npos) {
    co_await s.SetAdapterMode(0x00);
    modeSwitched_ = true;
    // Only what it leaves in ServoKind and ServoName counts.
    (void)co_await s.imgReadClick();
  }
  busy_.emplace(s);

  const std::uint8_t entry[5] = {0x00, 0x01, 0x02, 0x03, 0x04};
  (void)s.SendBootCommand(CMD_BOOT_VERSION, entry, 5);
  co_await s.Pause(BOOT_ENTRY_PAUSE);
  std::uint8_t reply[6] = {};
  (void)co_await s.ReceiveBootReply(reply, 6);
  if (reply[0] != 'V') {
    s.View.LogMessage("Boot Version:ERROR!");
    state_ = usLeaving;
    (void)co_await s.LeaveBootLoader();
    End(Result::Failed("the servo's boot loader did not answer"), true);
    co_return;
  }
  char version[32];
  std::snprintf(version, sizeof version, "Boot Version:%c%c%c%c", reply[0], reply[1], reply[2],
                reply[3]);
  s.View.LogMessage(version);
  servoModel_ = {reply[4], reply[5]};
  if (reply[3] == '2' && reply[1] == '0') {
    s.View.LogMessage(
        "Boot Version is too old, Can't update.Please use v1.1 software to update.");
    state_ = usLeaving;
    (void)co_await s.LeaveBootLoader();
    End(Result::Failed("the servo's boot loader is too old for this update"), true);
    co_return;
  }
  if (interrupted_) {
    // Nothing chosen, nothing erased: as a cancelled choice.
    chosen_.reset();
  } else {
    co_await WaitForUser(usWantPackage);
  }
  if (!chosen_) {
    state_ = usLeaving;
    (void)co_await s.LeaveBootLoader();
    s.View.LogMessage(COMMON_FAILURE_LINE);
    // Nothing was erased: the poll goes on, so the servo is seen again.
    End(Result::Failed("no package was chosen"), true);
    co_return;
  }
  co_await TakePackage();
}

Task<void> UpdateRun::TakePackage() {
  Session& s = session_;
  state_ = usChecking;
  // Reading, decrypting and parsing take long for a large package: they run
  // aside, off the driver's thread, on data of their own. The message boxes
  // the decryption asks for are kept and shown here, in their order and
  // before any line that follows them.
  // The run's own fields stay the driver's thread's alone meanwhile.
  PackageFile file;
  FirmwarePackage parsed;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::function<void()> job = [&file, &parsed, &boxes, path = *chosen_,
                               key = settings_.KeyByte, check = settings_.CheckByte] {
    file = DecryptPackageFile(path, key, check,
                              [&boxes](const std::string& title, const std::string& text) {
                                boxes.emplace_back(title, text);
                              });
    if (file.Code == AES_DEC_OK) parsed = ParsePackage(file.Text);
  };
  co_await s.RunAside(std::move(job));
  for (const auto& [title, text] : boxes) s.View.ShowMessageBox(title, text);
  if (file.Code != AES_DEC_OK) {
    const std::string why = file.Code == AES_DEC_OPEN_FAILED
                                ? file.Error
                                : "Can't decrypt the package: " + file.Error;
    co_await LeaveAndEnd("Error Update-04:" + why + ".",
                         "the package could not be read: " + file.Error);
    co_return;
  }
  package_ = std::move(parsed);

  const BootLine sent = KeyExchangePayload(settings_.Random);
  (void)s.SendBootCommand(CMD_BOOT_KEY, sent.data(), BOOT_PAYLOAD_SIZE);
  BootLine reply{};
  // -1 (the adapter went away) counts as an answer; only 0 fails here.
  const int got = co_await s.ReceiveBootReply(reply.data(), BOOT_PAYLOAD_SIZE);
  if (got == 0) {
    co_await LeaveAndEnd("Error Update-01 please check connect.", "the key exchange got no reply");
    co_return;
  }
  sessionKey_ = SessionKeyFrom(sent, reply);
  co_await CheckPackage();
}

Task<void> UpdateRun::CheckPackage() {
  Session& s = session_;
  if (package_.LineCount == 0 || (package_.HasHeader && package_.HeaderFault)) {
    const std::string fault = package_.HeaderFault->Text();
    co_await LeaveAndEnd("Error Update-03:Package " + fault + ".",
                         "the package is damaged: " + fault);
    co_return;
  }
  if (!package_.HasHeader) {
    co_await LeaveAndEnd("", "the package has no header line");
    co_return;
  }
  if (package_.Model != servoModel_) {
    const std::string identified = s.ServoKind != skNone ? s.ServoName : std::string();
    co_await LeaveAndEnd(
        "Error 1030:Firmware is incorrect.", "the package is for another model of servo",
        OtherModelHint(package_.ModelName, package_.Model, servoModel_, identified));
    co_return;
  }
  const std::string servoName = WithoutBlanks(s.ServoName);
  const bool known = servoName.size() >= 2 || s.ServoKind != skNone;
  if (known && !SameTextIgnoringCase(package_.ModelName, servoName)) {
    co_await LeaveAndEnd("Error 1031:Firmware is incorrect.", "the package is for another servo");
    co_return;
  }
  // The whole package is checked before the first erase, and before the
  // user is asked to take a risk: a package that cannot be written whole
  // must never leave the servo half-written, nor be offered for a Yes.
  if (package_.BodyFault) {
    const std::string fault = package_.BodyFault->Text();
    co_await LeaveAndEnd("Error Update-03:Package " + fault + ".",
                         "the package is damaged: " + fault);
    co_return;
  }
  if (!known) {
    question_ =
        "Unable to determine the current module model.The firmware you currently select is "
        "suitable for module [ " +
        package_.ModelName +
        " ].If you select an inappropriate firmware to update to the current module, it may "
        "cause damage.Please select YES to update, else please choose No.";
    // An answer given to an earlier run never counts for this one.
    confirmed_ = 0;
    if (!interrupted_) co_await WaitForUser(usWantAnswer);
    if (confirmed_ == 0) {
      co_await LeaveAndEnd("Error 1032:Firmware upgrade is terminated.",
                           "the update was not confirmed");
      co_return;
    }
  }
  co_await Program();
}

Task<void> UpdateRun::Program() {
  session_.View.LogMessage("Update....Don't Remove device!");
  state_ = usProgramming;
  for (next_ = 0; next_ < package_.LineCount;) {
    if (interrupted_) {
      session_.View.LogMessage("Error Update-05 Update interrupted.");
      co_await CommonFailureExit("the update was interrupted after line " + std::to_string(next_));
      co_return;
    }
    const std::size_t j = next_;
    const PackageLine line = package_.Line(j);
    if (line.Erase) {
      const bool erased = co_await SendErase(line);
      if (!erased) {
        session_.View.LogMessage("Error Update-02 Erase error.");
        co_await CommonFailureExit("the servo did not confirm the erase of line " +
                                   std::to_string(j + 1));
        co_return;
      }
    }
    if (line.Write) {
      const bool written = co_await SendWrite(line, j);
      if (!written) {
        co_await CommonFailureExit("the servo did not confirm the write of line " +
                                   std::to_string(j + 1));
        co_return;
      }
    }
    progress_ = static_cast<int>(j * 100 / package_.LineCount);
    session_.View.ReplaceSmallMemoLastLine(std::to_string(progress_) + "%");
    next_ = j + 1;
    Changed();
  }
  co_await SucceedEnd();
}

Task<bool> UpdateRun::SendErase(const PackageLine& line) {
  const BootLine request = ErasePayload(line, sessionKey_, settings_.Random);
  erased_ = true;
  (void)session_.SendBootCommand(CMD_BOOT_DATA, request.data(), BOOT_PAYLOAD_SIZE);
  std::uint8_t reply = 0;
  (void)co_await session_.ReceiveBootReply(&reply, 1);
  co_return reply == BOOT_ERASE_DONE;
}

Task<bool> UpdateRun::SendWrite(const PackageLine& line, std::size_t j) {
  const BootLine request = WritePayload(line, sessionKey_, settings_.Random);
  (void)session_.SendBootCommand(CMD_BOOT_DATA, request.data(), BOOT_PAYLOAD_SIZE);
  std::uint8_t reply = 0;
  (void)co_await session_.ReceiveBootReply(&reply, 1);
  if (reply == line.Checksum()) co_return true;
  session_.View.LogMessage("Error Update-02 Write error.");
  char text[48];
  std::snprintf(text, sizeof text, "-->0x%.2x at %zu line", reply, j);
  session_.View.LogMessage(text);
  co_return false;
}

Task<void> UpdateRun::SucceedEnd() {
  Session& s = session_;
  state_ = usLeaving;
  if (modeSwitched_) co_await s.SetAdapterMode(ADAPTER_MODE_READY);
  (void)co_await s.LeaveBootLoader();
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

}  // namespace servoprog
