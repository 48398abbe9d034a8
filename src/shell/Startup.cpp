/*
 * Turns the --device texts into adapter sources and builds the device controller over them.
 * ParseShellDevices replaces `sources` only when every text parses. MakeShellController sets both
 * timeouts from one value and adds the virtual adapter unless `base` already has one.
 */
#include "shell/Startup.h"

#include <algorithm>
#include <cstdio>

#include "shell/Form1.h"
#include "sim/SimSource.h"

namespace servoprog::shell {

bool ParseShellDevices(const std::vector<std::string>& texts, std::vector<DeviceUri>& sources,
                       std::string& error) {
  std::vector<std::string> given = texts;
  if (given.empty()) given.emplace_back("hid");
  std::vector<DeviceUri> parsed;
  for (const auto& text : given) {
    DeviceUri uri;
    // The virtual adapter's name is accepted as a source. On the first failure `sources` is left
    // unchanged.
    if (!ParseDeviceUri(text, uri, error, {SIM_SOURCE_NAME})) return false;
    parsed.push_back(std::move(uri));
  }
  sources = std::move(parsed);
  return true;
}

bool AllSimulated(const std::vector<DeviceUri>& sources) {
  // An empty list counts as not simulated.
  return !sources.empty() && std::all_of(sources.begin(), sources.end(), [](const DeviceUri& uri) {
    return uri.Source == dsPlugged && uri.Text == SIM_SOURCE_NAME;
  });
}

std::unique_ptr<HidController> MakeShellController(std::vector<DeviceUri> sources, int timeoutMs,
                                                   bool trace, std::function<TForm1*()> form,
                                                   HidControllerOptions base) {
  HidControllerOptions options = std::move(base);
  options.ConnectTimeout = std::chrono::milliseconds(timeoutMs);
  options.HelloTimeout = std::chrono::milliseconds(timeoutMs);
  options.Trace = options.Trace || trace;
  // A factory that `base` already has under this name is kept.
  if (options.PluggedSources.find(SIM_SOURCE_NAME) == options.PluggedSources.end())
    options.PluggedSources[SIM_SOURCE_NAME] = SimSourceFactory();
  options.Diagnostic = [form = std::move(form)](const std::string& text) {
    // `form` is asked on each message, so diagnostics reach a window created after the controller.
    if (TForm1* window = form ? form() : nullptr) {
      window->LogMessage(text);
    } else {
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
    }
  };
  return std::make_unique<HidController>(std::move(sources), std::move(options));
}

}  // namespace servoprog::shell
