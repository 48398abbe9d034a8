// servoprog devices: one scan over every source, one line per device.
#include "cli/DeviceCommands.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/EventWait.h"
#include "sim/SimSource.h"

namespace servoprog::cli {

std::unique_ptr<HidController> MakeController(const Context& ctx) {
  std::vector<DeviceUri> sources;
  for (const auto& text : ctx.DeviceUris()) {
    DeviceUri uri;
    std::string error;
    if (!ParseDeviceUri(text, uri, error, {SIM_SOURCE_NAME})) throw UsageError("--device " + error);
    sources.push_back(std::move(uri));
  }
  HidControllerOptions options;
  options.ConnectTimeout = std::chrono::milliseconds(ctx.timeoutMs);
  options.HelloTimeout = std::chrono::milliseconds(ctx.timeoutMs);
  options.Trace = ctx.trace;
  options.PluggedSources[SIM_SOURCE_NAME] = SimSourceFactory();
  return std::make_unique<HidController>(std::move(sources), std::move(options));
}

namespace {

// Between two steps of the socket connections under way.
constexpr std::chrono::milliseconds SETTLE_STEP{5};

int ListDevices(const Context& ctx, bool all) {
  auto controller = MakeController(ctx);
  // One look, but a complete one: socket connections under way are carried
  // through their hello (or their time-out) before the list is printed.
  controller->Scan();
  EventWait wait;
  while (controller->Connecting()) {
    // A local emulator answers within milliseconds; an interrupt ends the
    // program as it would anywhere in this command.
    wait.WaitUntil(std::chrono::steady_clock::now() + SETTLE_STEP);
    controller->ScanPending();
  }
  // Check every adapter out once: that opens real ones, so a permission
  // problem shows now (with its fix) rather than at the first command.
  std::vector<Transport*> lent;
  while (Transport* t = controller->CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID))
    lent.push_back(t);
  int adapters = 0;
  for (const auto& device : controller->Devices()) {
    bool fromHid = device->SourceUri() == "hid";
    if (!device->IsAdapter() && fromHid && !all) continue;
    std::string note;
    if (device->IsAdapter()) {
      ++adapters;
      if (!device->Held()) note = "  (cannot be opened)";
    } else {
      note = "  (not an adapter; ignored)";
    }
    std::printf("%s  %04X:%04X  %s%s\n", device->Path().c_str(), device->VendorId(),
                device->ProductId(), device->ProductString().c_str(), note.c_str());
  }
  std::fflush(stdout);
  for (Transport* t : lent) controller->Release(t);
  if (adapters > 0) return EXIT_OK;
  std::fprintf(stderr, "No adapter found\n");
  for (const auto& problem : controller->SourceProblems())
    if (!problem.empty()) std::fprintf(stderr, "  %s\n", problem.c_str());
  return EXIT_NO_DEVICE;
}

const CommandRegistrar reg{
    10, [](CLI::App& app, Context& ctx) -> Action {
      auto* sub = app.add_subcommand(
          "devices", "List the adapters found (source, vendor:product, product string)");
      auto all = std::make_shared<bool>(false);
      sub->add_flag("--all", *all, "Also list HID devices that are not adapters");
      return [&ctx, all] { return ListDevices(ctx, *all); };
    }};

}  // namespace
}  // namespace servoprog::cli
