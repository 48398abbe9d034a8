// The in-process virtual adapter as a device source of the controller, under
// the --device name "sim".
#pragma once

#include <memory>
#include <string>

#include "device/HidController.h"
#include "sim/VirtualAdapter.h"

namespace servoprog {

// The --device name of the virtual adapter.
constexpr const char* SIM_SOURCE_NAME = "sim";

class SimSource : public DeviceSource {
 public:
  explicit SimSource(std::shared_ptr<VirtualAdapter> adapter);

  bool Present() override;
  std::unique_ptr<Transport> Open() override;
  std::string AbsentReason() const override;

  const std::shared_ptr<VirtualAdapter>& Adapter() const { return adapter_; }

 private:
  std::shared_ptr<VirtualAdapter> adapter_;
};

// Makes the "sim" source around `adapter`, or around a fresh virtual adapter
// with a type-3 servo in its working mode when `adapter` is null.
DeviceSourceFactory SimSourceFactory(std::shared_ptr<VirtualAdapter> adapter = nullptr);

}  // namespace servoprog
