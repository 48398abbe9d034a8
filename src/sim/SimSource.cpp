/*
 * Makes a shared virtual adapter a device source. It counts as present while the adapter is not
 * removed, and each Open() gives a new in-process transport that shares the adapter.
 */
#include "sim/SimSource.h"

#include <utility>

#include "sim/SimTransport.h"

namespace servoprog {

SimSource::SimSource(std::shared_ptr<VirtualAdapter> adapter) : adapter_(std::move(adapter)) {}

bool SimSource::Present() {
  return !adapter_->Removed();
}

std::unique_ptr<Transport> SimSource::Open() {
  return std::make_unique<SimTransport>(adapter_);
}

std::string SimSource::AbsentReason() const {
  return "sim: the virtual adapter is unplugged";
}

DeviceSourceFactory SimSourceFactory(std::shared_ptr<VirtualAdapter> adapter) {
  return [adapter]() -> std::shared_ptr<DeviceSource> {
    // With a null adapter, each call of the factory builds its own fresh default adapter.
    return std::make_shared<SimSource>(adapter ? adapter : std::make_shared<VirtualAdapter>());
  };
}

}  // namespace servoprog
