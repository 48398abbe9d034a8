/*
 * Keeps the session's bookkeeping: start-up display, adapter release, servo details, nested busy
 * counting and result texts. The caption setters store each detail as they show it, so Servo()
 * returns what the captions display.
 */
#include "session/Session.h"

namespace servoprog {

Session::Session(SessionView& view, Clock& clock, char decimalSeparator)
    : AdapterLink(clock), View(view), Pages(decimalSeparator) {}

void Session::StartUp() {
  View.ShowConnection(false);
  View.ClearSmallMemo();
  for (TInfoLabel label : {ilServoName, ilServoName4, ilManuf, ilManuf4, ilFirm, ilFirm4})
    View.SetInfoCaption(label, InfoPrefix(label));
  View.LogMessage(VERSION_TEXT);
}

void Session::ReleaseAdapter() {
  // The field is cleared before TransportGone and the lender's Release, which both get the old
  // pointer. Release runs only when a device was held and a lender is set.
  Transport* held = AdapterDevice;
  AdapterDevice = nullptr;
  TransportGone(held);
  AdapterReady = false;
  AdapterCheckedOut = false;
  if (held != nullptr && jv1 != nullptr) jv1->Release(held);
}

ServoInfo Session::Servo() const {
  return ServoInfo{ServoKind, firmware_, name_, date_};
}

void Session::BlockRead(const ParamBlock& block) {
  // Kept even with no listener. The name and date passed on are taken from the block, not from the
  // captions.
  knownBlock_ = block;
  if (!OnBlockRead) return;
  OnBlockRead(ServoInfo{ServoKind, firmware_, BlockName(block), BlockDate(block)}, block);
}

Session::BusyScope::BusyScope(Session& session) : session_(session) {
  ++session_.busy_;
}

Session::BusyScope::~BusyScope() {
  // Scopes nest, so the activity text is cleared only when the outermost one ends.
  if (--session_.busy_ == 0) session_.activity_.clear();
}

Result Session::BusyRefusal() {
  return Result::Refused("another command is still running");
}

Result Session::TransferFailed(const std::string& what) const {
  return Result::Failed(what + ": " + TransferFailureText(LastFailure()));
}

void Session::SetFirmwareText(TInfoLabel label, const std::string& version) {
  firmware_ = version;
  View.SetInfoCaption(label, std::string(InfoPrefix(label)) + version);
}

void Session::SetNameText(TInfoLabel label, const std::string& name) {
  name_ = name;
  View.SetInfoCaption(label, std::string(InfoPrefix(label)) + name);
}

void Session::SetDateText(TInfoLabel label, const std::string& date) {
  date_ = date;
  View.SetInfoCaption(label, std::string(InfoPrefix(label)) + date);
}

}  // namespace servoprog
