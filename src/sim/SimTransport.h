// The in-process transport to a virtual adapter: a write hands the report to
// the adapter and queues its reply, a read takes it. Nothing waits: a read
// with no reply queued fails at once, as a real read would after its time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/Transport.h"
#include "sim/VirtualAdapter.h"

namespace servoprog {

class SimTransport : public Transport {
 public:
  // Borrows the adapter, which must outlive the transport.
  explicit SimTransport(VirtualAdapter& adapter);
  // Shares ownership of the adapter.
  explicit SimTransport(std::shared_ptr<VirtualAdapter> adapter);

  // Drops any unread reply, then hands the report over. False when the
  // adapter is removed or its failed-write switch hits.
  IoResult Write(const Report& report) override;
  // Takes the queued reply. False, leaving `report` unchanged, when there is none.
  IoResult Read(Report& report, std::chrono::milliseconds timeout) override;

  std::uint16_t VendorId() const override { return Vid; }
  std::uint16_t ProductId() const override { return Pid; }
  std::string ProductString() const override { return adapter_->ProductString; }
  std::string Path() const override { return DevicePath; }

  VirtualAdapter& Adapter() { return *adapter_; }

  // What the transport presents; change them to pose as another device.
  std::uint16_t Vid = ADAPTER_VENDOR_ID;
  std::uint16_t Pid = ADAPTER_PRODUCT_ID;
  std::string DevicePath = "sim";

 private:
  std::shared_ptr<VirtualAdapter> adapter_;
  std::optional<Report> pending_;
};

}  // namespace servoprog
