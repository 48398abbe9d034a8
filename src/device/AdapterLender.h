// The role of the device controller as the presence logic sees it.
#pragma once

#include <cstdint>

#include "device/Transport.h"

namespace servoprog {

// Hands out adapter devices to the session and takes them back: the role of
// the device controller, behind an interface so tests can lend any transport.
class AdapterLender {
 public:
  virtual ~AdapterLender() = default;
  // The first present, not yet held device with these IDs, opened; nullptr when none.
  virtual Transport* CheckOutByID(std::uint16_t vendorId, std::uint16_t productId) = 0;
  // Gives a device back; it must stay valid until then, even after its removal.
  virtual void Release(Transport* device) = 0;
};

}  // namespace servoprog
