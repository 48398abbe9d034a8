#include "sim/SimTransport.h"

#include <utility>

namespace servoprog {

SimTransport::SimTransport(VirtualAdapter& adapter)
    : adapter_(std::shared_ptr<VirtualAdapter>(), &adapter) {}

SimTransport::SimTransport(std::shared_ptr<VirtualAdapter> adapter)
    : adapter_(std::move(adapter)) {}

IoResult SimTransport::Write(const Report& report) {
  VirtualAdapter::Outcome outcome = adapter_->Exchange(report);
  if (!outcome.Written) return adapter_->Removed() ? ioGone : ioFailed;
  if (!outcome.Reply) return ioOk;
  if (outcome.ReplyDelay.count() > 0) {
    queue_.push_back({*outcome.Reply, adapter_->AdapterClock().Now() + outcome.ReplyDelay});
    return ioOk;
  }
  queue_.push_back({*outcome.Reply, std::nullopt});
  // Replies leave in order: one queued behind a held-back reply is not
  // available yet either, so there is nothing to announce.
  if (notify_ && !InputDue()) notify_();
  return ioOk;
}

IoResult SimTransport::TakeInput(Report& report) {
  if (queue_.empty()) return adapter_->Removed() ? ioGone : ioTimedOut;
  const Pending& front = queue_.front();
  if (front.Due && adapter_->AdapterClock().Now() < *front.Due) {
    // An adapter pulled before it sent the reply never sends it.
    return adapter_->Removed() ? ioGone : ioTimedOut;
  }
  report = front.Bytes;
  queue_.pop_front();
  return ioOk;
}

std::optional<std::chrono::steady_clock::time_point> SimTransport::InputDue() const {
  const auto now = adapter_->AdapterClock().Now();
  for (const Pending& pending : queue_)
    if (pending.Due && now < *pending.Due) return pending.Due;
  return std::nullopt;
}

}  // namespace servoprog
