// The device controller as the command line builds it from the global options.
#pragma once

#include <memory>

#include "cli/Cli.h"
#include "device/HidController.h"

namespace servoprog::cli {

// A controller over every --device source (default "hid"), tracing when
// --trace is on, socket scans bounded by --timeout-ms. Throws UsageError for
// a malformed or refused URI.
std::unique_ptr<HidController> MakeController(const Context& ctx);

}  // namespace servoprog::cli
