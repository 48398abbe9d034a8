// What the user sees of a session. The core decides; a front end only shows.
// The window implements this with widgets, the command line with standard
// output and prompts, tests with a recorder that keeps every call in order.
#pragma once

#include <string>

namespace servoprog {

// The parameter pages of the window; only these two are ever shown.
enum TPage { pgType3, pgType4 };  // cxtbsht1, cxtbsht4

// The six servo-information labels of the two parameter pages.
enum TInfoLabel {
  ilServoName,   // cxlblServoName
  ilManuf,       // cxlblManuf
  ilFirm,        // cxlblFirm
  ilServoName4,  // cxlbl5
  ilManuf4,      // cxlbl6
  ilFirm4,       // cxlbl7
};

class SessionView {
 public:
  virtual ~SessionView() = default;

  // Appends one line to the status log (and hides the small memo cxm1).
  virtual void LogMessage(const std::string& text) = 0;
  // Connected or not-connected indicator.
  virtual void ShowConnection(bool connected) = 0;
  virtual void SetActivePage(TPage page) = 0;
  virtual void SetInfoCaption(TInfoLabel label, const std::string& caption) = 0;
  // Enabled state of the factory-default button.
  virtual void SetDefaultEnabled(bool enabled) = 0;
  // The 300 ms poll timer on or off.
  virtual void SetPollTimer(bool running) = 0;
  // Clears the lines of the small memo cxm1.
  virtual void ClearSmallMemo() = 0;
  // A modal message box with an OK button; text and title are UTF-8.
  virtual void ShowMessageBox(const std::string& title, const std::string& text) = 0;
  // Replaces the last line of the small memo cxm1 (appends when it has none)
  // and refreshes it: the firmware update's progress figure ("25%").
  virtual void ReplaceSmallMemoLastLine(const std::string& text) { (void)text; }
  // A poll found the held adapter not answering (false), or answering again
  // (true); told once per change, never in the status log. Attach and
  // removal start over with ShowConnection.
  virtual void ShowAdapterAnswering(bool answering) { (void)answering; }
};

// Shows nothing: for runs where nobody watches (benchmarks, batch work).
class NullView : public SessionView {
 public:
  void LogMessage(const std::string&) override {}
  void ShowConnection(bool) override {}
  void SetActivePage(TPage) override {}
  void SetInfoCaption(TInfoLabel, const std::string&) override {}
  void SetDefaultEnabled(bool) override {}
  void SetPollTimer(bool) override {}
  void ClearSmallMemo() override {}
  void ShowMessageBox(const std::string&, const std::string&) override {}
};

// Caption texts of the six information labels; the servo's details follow the prefix.
inline const char* InfoPrefix(TInfoLabel label) {
  switch (label) {
    case ilServoName:
    case ilServoName4:
      return "Servo Name: ";
    case ilManuf:
    case ilManuf4:
      return "Manufacture: ";
    case ilFirm:
    case ilFirm4:
      return "Firmware: ";
  }
  return "";
}

}  // namespace servoprog
