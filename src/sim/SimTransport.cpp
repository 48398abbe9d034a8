#include "sim/SimTransport.h"

#include <utility>

namespace servoprog {

SimTransport::SimTransport(VirtualAdapter& adapter)
    : adapter_(std::shared_ptr<VirtualAdapter>(), &adapter) {}

SimTransport::SimTransport(std::shared_ptr<VirtualAdapter> adapter)
    : adapter_(std::move(adapter)) {}

IoResult SimTransport::Write(const Report& report) {
  pending_.reset();
  VirtualAdapter::Outcome outcome = adapter_->Exchange(report);
  pending_ = outcome.Reply;
  if (!outcome.Written) return adapter_->Removed() ? ioGone : ioFailed;
  return ioOk;
}

IoResult SimTransport::Read(Report& report, std::chrono::milliseconds /*timeout*/) {
  if (adapter_->Removed()) return ioGone;
  if (!pending_) return ioTimedOut;
  report = *pending_;
  pending_.reset();
  return ioOk;
}

}  // namespace servoprog
