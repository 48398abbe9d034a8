// The in-process transport to a virtual adapter: a write hands the report to
// the adapter and queues its reply at once, so nothing ever waits. A reply the
// adapter holds back (its Slow switch) is queued with a due time on the
// adapter's clock and cannot be taken before then.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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

  // Hands the report over and queues the reply, if any, behind those not yet
  // taken. ioGone when the adapter is removed, ioFailed when its failed-write
  // switch hits. The notify function hears of a reply that can be taken now;
  // a held-back one is announced by InputDue() instead.
  IoResult Write(const Report& report) override;
  void ClearInput() override { queue_.clear(); }
  // The oldest reply once its due time has come; ioTimedOut before that or
  // when none is queued; ioGone once the queue holds nothing more that can
  // come and the adapter is removed.
  IoResult TakeInput(Report& report) override;
  void SetInputNotify(std::function<void()> notify) override { notify_ = std::move(notify); }
  // The due time of the oldest reply still held back, if any.
  std::optional<std::chrono::steady_clock::time_point> InputDue() const override;

  std::uint16_t VendorId() const override { return Vid; }
  std::uint16_t ProductId() const override { return Pid; }
  std::string ProductString() const override { return adapter_->ProductString; }
  std::string Path() const override { return DevicePath; }

  VirtualAdapter& Adapter() { return *adapter_; }
  // Replies queued and not yet taken, held-back ones included.
  std::size_t Queued() const { return queue_.size(); }

  // What the transport presents; change them to pose as another device.
  std::uint16_t Vid = ADAPTER_VENDOR_ID;
  std::uint16_t Pid = ADAPTER_PRODUCT_ID;
  std::string DevicePath = "sim";

 private:
  struct Pending {
    Report Bytes;
    std::optional<std::chrono::steady_clock::time_point> Due;  // none: available at once
  };

  std::shared_ptr<VirtualAdapter> adapter_;
  std::deque<Pending> queue_;
  std::function<void()> notify_;
};

}  // namespace servoprog
