// The `hid` source over a fake bus: several adapters on one source, in the
// order the bus lists them, and devices that cannot be opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "device/HidController.h"
#include "sim/SimTransport.h"
#include "sim/VirtualAdapter.h"

namespace servoprog::test {
namespace {

using ::testing::ElementsAre;

// Plays the HID bus for a controller: each enumeration returns `listed`, each open follows
// `openResult`, and every opened path gets its own VirtualAdapter, kept in `adapters` for as long
// as the bus lives.
struct FakeBus {
  std::vector<HidapiDeviceInfo> listed;
  std::map<std::string, HidapiTransport::TOpenResult> openResult;  // default: opened
  // Paths in the order they were opened, one entry per successful open, so a path opened twice
  // appears twice.
  std::vector<std::string> opened;
  std::vector<std::unique_ptr<VirtualAdapter>> adapters;

  // Lists a device with the adapter's vendor ID; passing another `pid` gives a device that is
  // listed and arrives but is not an adapter.
  void Add(const std::string& path, std::uint16_t pid = ADAPTER_PRODUCT_ID) {
    listed.push_back({path, ADAPTER_VENDOR_ID, pid, "Adapter at " + path});
  }
  HidControllerOptions Options() {
    HidControllerOptions options;
    // Every lambda captures `this`, so the bus must outlive any controller built from these
    // options.
    options.Diagnostic = [this](const std::string& text) { diagnostics.push_back(text); };
    options.EnumerateHid = [this](std::vector<HidapiDeviceInfo>& devices, std::string&) {
      devices = listed;
      return true;
    };
    options.OpenHid = [this](const HidapiDeviceInfo& info, std::unique_ptr<Transport>& transport,
                             std::string& error) {
      // A path missing from `openResult` opens; after `openResult.clear()` every listed path opens
      // again.
      auto result = openResult.count(info.Path) ? openResult[info.Path] : HidapiTransport::orOpened;
      if (result != HidapiTransport::orOpened) {
        error = "cannot open " + info.Path;
        return result;
      }
      opened.push_back(info.Path);
      adapters.push_back(std::make_unique<VirtualAdapter>());
      // The transport reports `hid:` plus the bus path, which is what the tests compare with
      // Path().
      auto sim = std::make_unique<SimTransport>(*adapters.back());
      sim->DevicePath = "hid:" + info.Path;
      transport = std::move(sim);
      return result;
    };
    return options;
  }
  // Each text passed to the Diagnostic option, in the order it came.
  std::vector<std::string> diagnostics;
};

// Parses the bare `hid` source; a failed parse is recorded by EXPECT_TRUE and a default DeviceUri
// is returned.
DeviceUri Hid() {
  DeviceUri uri;
  std::string error;
  EXPECT_TRUE(ParseDeviceUri("hid", uri, error));
  return uri;
}

TEST(HidSourceTest, AdaptersOfOneSourceArriveAndAreLentInListedOrder) {
  FakeBus bus;
  bus.Add("/dev/hidraw7");
  bus.Add("/dev/hidraw2", 0x0001);  // not an adapter: arrives, never opened
  bus.Add("/dev/hidraw3");
  HidController controller({Hid()}, bus.Options());
  std::vector<std::string> arrivals;
  for (const auto& event : controller.Scan())
    if (event.Kind == heArrival) arrivals.push_back(event.Device->Path());
  // Every listed device arrives in listing order, adapter or not, hidraw2 included.
  EXPECT_THAT(arrivals, ElementsAre("hid:/dev/hidraw7", "hid:/dev/hidraw2", "hid:/dev/hidraw3"));

  // Check-outs lend only adapters and go in listing order; the third finds none left, because
  // hidraw2 is not an adapter.
  Transport* first = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  Transport* second = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Path(), "hid:/dev/hidraw7");
  EXPECT_EQ(second->Path(), "hid:/dev/hidraw3");
  EXPECT_EQ(controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID), nullptr);
  // Opening happens on check-out, and hidraw2 is never opened.
  EXPECT_THAT(bus.opened, ElementsAre("/dev/hidraw7", "/dev/hidraw3"));

  // Given back, the first is lent first again.
  controller.Release(first);
  controller.Release(second);
  // With both given back, the first listed is lent again, not the one given back last.
  Transport* again = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Path(), "hid:/dev/hidraw7");
}

TEST(HidSourceTest, AnAdapterThatMayNotBeOpenedIsPassedOverAndReportedOnce) {
  FakeBus bus;
  bus.Add("/dev/hidraw1");
  bus.Add("/dev/hidraw4");
  bus.openResult["/dev/hidraw1"] = HidapiTransport::orPermissionDenied;
  HidController controller({Hid()}, bus.Options());
  (void)controller.Scan();
  // hidraw1 is tried first and refused, so hidraw4 is lent.
  Transport* lent = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  ASSERT_NE(lent, nullptr);
  EXPECT_EQ(lent->Path(), "hid:/dev/hidraw4");
  controller.Release(lent);
  (void)controller.Scan();
  (void)controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  // The second scan and check-out add no second diagnostic for the same refusal.
  EXPECT_THAT(bus.diagnostics, ElementsAre("cannot open /dev/hidraw1"));
  // Not tried again until it is plugged in anew.
  EXPECT_THAT(bus.opened, ElementsAre("/dev/hidraw4", "/dev/hidraw4"));

  // Unplugged and plugged in again (after the udev rule is installed): tried afresh.
  auto listed = bus.listed;
  // A scan that no longer lists hidraw1 counts it as unplugged; the next scan that lists it treats
  // it as a new device.
  bus.listed.erase(bus.listed.begin());
  (void)controller.Scan();
  bus.listed = listed;
  // The open now succeeds.
  bus.openResult.clear();
  (void)controller.Scan();
  Transport* now = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  ASSERT_NE(now, nullptr);
  // The reopened hidraw1 is the one lent.
  EXPECT_EQ(now->Path(), "hid:/dev/hidraw1");
}

}  // namespace
}  // namespace servoprog::test
