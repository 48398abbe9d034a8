// What the window's start needs besides the window: the adapter sources from
// the options and the device controller over them, wired so that problems
// worth the user's attention reach the status log.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/HidController.h"

namespace servoprog::shell {

class TForm1;

// Parses --device texts ("hid" when none). False with a message in `error`.
bool ParseShellDevices(const std::vector<std::string>& texts, std::vector<DeviceUri>& sources,
                       std::string& error);
// Whether every source is the built-in virtual adapter.
bool AllSimulated(const std::vector<DeviceUri>& sources);

// A controller over `sources` with the virtual adapter plugged in as "sim".
// Its diagnostics (an adapter the user may not open, with the fix; a
// malformed emulator greeting) go once each to the status log of the window
// that `form` returns, or to standard error while there is none. `base`
// carries anything else (tests put a fake bus there).
std::unique_ptr<HidController> MakeShellController(std::vector<DeviceUri> sources, int timeoutMs,
                                                   bool trace, std::function<TForm1*()> form,
                                                   HidControllerOptions base = {});

}  // namespace servoprog::shell
