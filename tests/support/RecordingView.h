// A view that records every call, in order, as one text line each, so a test
// can compare what the user would have seen with an expected table.
#pragma once

#include <string>
#include <vector>

#include "session/View.h"

namespace servoprog::test {

class RecordingView : public SessionView {
 public:
  std::vector<std::string> calls;

  void LogMessage(const std::string& text) override { calls.push_back("log: " + text); }
  void ShowConnection(bool connected) override {
    calls.push_back(connected ? "connection: on" : "connection: off");
  }
  void SetActivePage(TPage page) override {
    calls.push_back(page == pgType4 ? "page: cxtbsht4" : "page: cxtbsht1");
  }
  void SetInfoCaption(TInfoLabel label, const std::string& caption) override {
    static const char* const kNames[] = {"cxlblServoName", "cxlblManuf", "cxlblFirm",
                                         "cxlbl5",         "cxlbl6",     "cxlbl7"};
    calls.push_back(std::string(kNames[label]) + ": " + caption);
  }
  void SetDefaultEnabled(bool enabled) override {
    calls.push_back(enabled ? "default button: enabled" : "default button: disabled");
  }
  void SetPollTimer(bool running) override {
    calls.push_back(running ? "timer: on" : "timer: off");
  }
  void ClearSmallMemo() override { calls.push_back("cxm1: clear"); }
  void ShowMessageBox(const std::string& title, const std::string& text) override {
    calls.push_back("message box: " + title + ": " + text);
  }
  void ReplaceSmallMemoLastLine(const std::string& text) override {
    calls.push_back("cxm1 last line: " + text);
  }

  // Message boxes of a part that shows them through a callback, recorded here.
  auto MessageBox() {
    return [this](const std::string& title, const std::string& text) { ShowMessageBox(title, text); };
  }

  // Only the status-log lines, without the "log: " prefix.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    for (const auto& c : calls)
      if (c.rfind("log: ", 0) == 0) lines.push_back(c.substr(5));
    return lines;
  }
};

}  // namespace servoprog::test
