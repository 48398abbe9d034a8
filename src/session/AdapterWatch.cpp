/*
 * Registers itself as the session's adapter lender and passes each checkout and release straight
 * to the controller.
 */
#include "session/AdapterWatch.h"

namespace servoprog {

AdapterWatch::AdapterWatch(HidController& controller, Session& session)
    : controller_(controller), session_(session) {
  session_.jv1 = this;
}

AdapterWatch::~AdapterWatch() {
  // Only the lender still registered returns the adapter and clears the link.
  if (session_.jv1 == this) {
    session_.ReleaseAdapter();
    session_.jv1 = nullptr;
  }
}

Transport* AdapterWatch::CheckOutByID(std::uint16_t vendorId, std::uint16_t productId) {
  return controller_.CheckOutByID(vendorId, productId);
}

void AdapterWatch::Release(Transport* device) {
  controller_.Release(device);
}

}  // namespace servoprog
