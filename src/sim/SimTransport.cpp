#include "sim/SimTransport.h"

#include <utility>

namespace servoprog {

SimTransport::SimTransport(VirtualAdapter& adapter)
    : adapter_(std::shared_ptr<VirtualAdapter>(), &adapter) {}

SimTransport::SimTransport(std::shared_ptr<VirtualAdapter> adapter)
    : adapter_(std::move(adapter)) {}

bool SimTransport::Write(const Report& report) {
  pending_.reset();
  VirtualAdapter::Outcome outcome = adapter_->Exchange(report);
  pending_ = outcome.Reply;
  return outcome.Written;
}

bool SimTransport::Read(Report& report, std::chrono::milliseconds /*timeout*/) {
  if (adapter_->Removed() || !pending_) return false;
  report = *pending_;
  pending_.reset();
  return true;
}

}  // namespace servoprog
