// The device controller over the in-process virtual adapter: arrival and
// removal as scans see them, check-out and release, and the trace switch.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/Commands.h"
#include "device/HidController.h"
#include "device/Trace.h"
#include "sim/SimSource.h"
#include "sim/SimTransport.h"
#include "sim/VirtualAdapter.h"
#include "support/FakeClock.h"

namespace servoprog::test {
namespace {

using std::chrono::milliseconds;

DeviceUri Uri(const std::string& text) {
  DeviceUri uri;
  std::string error;
  EXPECT_TRUE(ParseDeviceUri(text, uri, error, {"sim"})) << error;
  return uri;
}

Report ReadAdapterRequest() {
  Report r{};
  r[0] = REPORT_ID;
  r[1] = CMD_READ_ADAPTER;
  r[4] = ADAPTER_SETTINGS_SIZE;
  return r;
}

class SimControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualAdapter> adapter = std::make_shared<VirtualAdapter>();
  std::vector<std::string> diagnostics;
  // Members initialize in declaration order, so adapter and diagnostics already exist when
  // Options() runs here; moving controller above them would hand the factory an empty adapter
  // pointer and capture an unbuilt vector.
  HidController controller{{Uri("sim")}, Options()};

  HidControllerOptions Options() {
    HidControllerOptions o;
    o.PluggedSources["sim"] = SimSourceFactory(adapter);
    // Collects every diagnostic the controller emits so a test can assert that a normal run
    // produced none.
    o.Diagnostic = [this](const std::string& text) { diagnostics.push_back(text); };
    return o;
  }
};

// A second scan with nothing changed yields no events, because only arrivals and removals are
// reported.
TEST_F(SimControllerTest, ArrivesOnceAndIsLentToOneHolderAtATime) {
  auto events = controller.Scan();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, heArrival);
  EXPECT_EQ(events[0].Device->Path(), "sim");
  EXPECT_EQ(events[0].Device->ProductString(), adapter->ProductString);
  EXPECT_TRUE(events[0].Device->IsAdapter());
  EXPECT_TRUE(controller.Scan().empty());

  // A product ID other than ADAPTER_PRODUCT_ID matches no device, and a held device is not lent
  // again until released.
  EXPECT_EQ(controller.CheckOutByID(ADAPTER_VENDOR_ID, 0x13AB), nullptr);
  Transport* t = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(events[0].Device->Held());
  EXPECT_EQ(controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID), nullptr);
  ASSERT_TRUE(t->Write(ReadAdapterRequest()));
  Report reply{};
  ASSERT_TRUE(t->TakeInput(reply));
  // Byte 5 of the reply to a read-adapter request carries the adapter mode.
  EXPECT_EQ(reply[5], ADAPTER_MODE_READY);

  controller.Release(t);
  EXPECT_FALSE(events[0].Device->Held());
  // Release makes the same transport available again, so the next check-out returns the identical
  // pointer.
  EXPECT_EQ(controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID), t);
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(SimControllerTest, HeldDeviceOutlivesItsRemovalUntilReleasedAndComesBackAsANewArrival) {
  auto arrival = controller.Scan();
  ASSERT_EQ(arrival.size(), 1u);
  Transport* t = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  ASSERT_NE(t, nullptr);
  std::weak_ptr<HidDevice> watch = arrival[0].Device;
  // Dropping the test's own shared pointer leaves watch alive only through references the
  // controller keeps.
  arrival.clear();

  adapter->Remove();
  // Removal surfaces on the held transport as a failed write, not as an event; events come only
  // from Scan.
  EXPECT_FALSE(t->Write(ReadAdapterRequest()));  // a failed transfer, nothing more
  auto events = controller.Scan();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, heRemoval);
  EXPECT_TRUE(events[0].Device->Held());
  events.clear();
  // No one but the controller refers to it now, and it is still held.
  ASSERT_FALSE(watch.expired());
  Report reply{};
  // Once the device is gone, reads report ioGone rather than ioTimedOut, and Devices() no longer
  // lists it even while it is held.
  EXPECT_EQ(t->TakeInput(reply).Status, ioGone);
  EXPECT_TRUE(controller.Devices().empty());
  controller.Release(t);
  EXPECT_TRUE(watch.expired());
  // Releasing the removed device frees it without producing a second removal event.
  EXPECT_TRUE(controller.Scan().empty());

  adapter->Reconnect();
  events = controller.Scan();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, heArrival);
  EXPECT_NE(controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID), nullptr);
}

// The same URI given twice opens one source: one device arrives and the duplicate is recorded as
// one source problem.
TEST(HidControllerTest, RepeatedSourcesCountOnce) {
  HidControllerOptions options;
  options.PluggedSources["sim"] = SimSourceFactory();
  HidController controller({Uri("sim"), Uri("sim")}, options);
  EXPECT_EQ(controller.Scan().size(), 1u);
  EXPECT_EQ(controller.SourceProblems().size(), 1u);
}

// Reads back what a trace wrote to a temporary stream.
std::string Contents(std::FILE* f) {
  // Flushing and then rewinding makes the read start at the first traced line; fgets appends in
  // 512-byte pieces, so longer lines still arrive whole.
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) text += buffer;
  return text;
}

// In the trace, ">" marks a sent report and "<" a received one; empty polls write nothing, and
// only ReplyTimedOut adds the time-out line.
TEST(TraceTest, EveryReportSentAndReceivedIsOneHexLineWithThePath) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  HidControllerOptions options;
  options.Trace = true;
  options.TraceOut = out;
  options.PluggedSources["sim"] = SimSourceFactory();
  HidController controller({Uri("sim")}, options);
  controller.Scan();
  Transport* t = controller.CheckOutByID(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID);
  ASSERT_NE(t, nullptr);
  Report request = ReadAdapterRequest();
  ASSERT_TRUE(t->Write(request));
  Report reply{};
  ASSERT_TRUE(t->TakeInput(reply));
  // An empty queue is no event: a driver may look as often as it likes.
  EXPECT_EQ(t->TakeInput(reply).Status, ioTimedOut);
  EXPECT_EQ(t->TakeInput(reply).Status, ioTimedOut);
  t->ReplyTimedOut();

  std::string expected = "sim > " + HexBytes(request.data(), request.size()) + "\n" + "sim < " +
                         HexBytes(reply.data(), reply.size()) + "\n" +
                         "sim < (timed out: no report within the reply time-out)\n";
  EXPECT_EQ(Contents(out), expected);
  // The request's hex starts with the report ID, the command, two zero bytes, the size and a zero
  // byte, as ReadAdapterRequest fills them.
  EXPECT_EQ(expected.rfind("sim > 04 91 00 00 20 00", 0), 0u) << expected;
  std::fclose(out);
}

TEST(TraceTest, PassesTheQueueThroughAndTracesAFailedInputOnce) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  FakeClock clock;
  VirtualAdapter adapter(clock);
  SimTransport sim(adapter);
  TracingTransport t(sim, out);
  int told = 0;
  t.SetInputNotify([&told] { ++told; });
  const Report request = ReadAdapterRequest();

  // With the slow fault on every reply, the reply becomes due 20 ms later on the fake clock
  // instead of at once.
  adapter.Slow = SimFault::Every();
  adapter.SlowBy = milliseconds(20);
  ASSERT_TRUE(t.Write(request));
  ASSERT_TRUE(t.InputDue());
  EXPECT_EQ(*t.InputDue() - clock.now, milliseconds(20));
  // ClearInput drops the pending reply, so nothing is due and the simulated queue is empty.
  t.ClearInput();
  EXPECT_FALSE(t.InputDue());
  EXPECT_EQ(sim.Queued(), 0u);

  adapter.Slow = {};
  ASSERT_TRUE(t.Write(request));
  // The notify callback fires for the reply that arrives at once, not for the cleared slow one.
  EXPECT_EQ(told, 1);
  adapter.Remove();
  Report reply{};
  // A reply queued before removal can still be taken; only the reads after it fail.
  ASSERT_TRUE(t.TakeInput(reply));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.TakeInput(reply).Status, ioGone);
  EXPECT_EQ(t.Write(request).Status, ioGone);
  EXPECT_EQ(t.TakeInput(reply).Status, ioGone);

  const std::string hex = HexBytes(request.data(), request.size());
  const std::string expected = "sim > " + hex + "\nsim > " + hex + "\nsim < " +
                               HexBytes(reply.data(), reply.size()) +
                               "\nsim < (read device gone)\nsim > " + hex +
                               "  (write device gone)\n";
  // The three failed reads and the final one produce a single "read device gone" line, while the
  // failed write is traced with its bytes and the reason on the same line.
  EXPECT_EQ(Contents(out), expected);
  std::fclose(out);
}

TEST(TraceTest, HexBytesUsesTwoUpperCaseDigitsPerByte) {
  const std::uint8_t bytes[] = {0x04, 0x8A, 0x00, 0xFF, 0x0c};
  // Lower-case input such as 0x0c prints as upper case, and a length of zero gives an empty
  // string.
  EXPECT_EQ(HexBytes(bytes, sizeof bytes), "04 8A 00 FF 0C");
  EXPECT_EQ(HexBytes(bytes, 0), "");
}

}  // namespace
}  // namespace servoprog::test
