// The device controller: knows every adapter source the user named (--device),
// finds out at each scan which devices arrived and which went away, and lends
// one device at a time to the presence logic.
//
// Contract for the presence logic (one thread, as everything else):
// - Call Scan() once at start and then about every 500 ms. Each arrival and
//   each removal comes back once, in order: all removals of the scan first,
//   then all arrivals, each group in source order.
// - Scan() never waits on a socket: a connection to an emulator and its hello
//   line progress from one scan to the next, and the device arrives at the
//   scan that finds the hello line complete. A caller that scans once and
//   acts on what it found (`servoprog devices`) scans, then advances the
//   connections under way with ScanPending() until Connecting() is false,
//   waiting between the steps in its own way.
// - An arrival carries a device reference (vendor ID, product ID, product
//   string, path). Devices with other IDs arrive too; nothing is ever written
//   to them unless the caller checks them out by those IDs.
// - CheckOutByID(vid, pid) lends a Transport for the first listed device with
//   those IDs that is not held; Release() gives it back.
// - When a held device goes away its removal event names it; the Transport
//   stays a valid object (every Write and Read fails) until Release(), so the
//   handler of the removal may still touch it and then release it.
// - A transfer that fails because the device vanished is an ordinary failed
//   transfer; the next Scan() reports the removal.
// - Transports still lent out become invalid when the controller is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "device/HidapiTransport.h"
#include "device/SocketTransport.h"
#include "device/Trace.h"
#include "device/Transport.h"

namespace servoprog {

// A source of one device besides hidapi and the report socket, plugged in by
// the front end under a name (the in-process virtual adapter is "sim").
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  // Whether its device is there now.
  virtual bool Present() = 0;
  // A new transport to the device, asked for once per arrival.
  virtual std::unique_ptr<Transport> Open() = 0;
  // Why the device is not there, for the user; "" when not known.
  virtual std::string AbsentReason() const { return ""; }
};

// Makes the source behind one --device name.
using DeviceSourceFactory = std::function<std::shared_ptr<DeviceSource>()>;

enum TDeviceSource { dsHid, dsPlugged, dsSocket };

// One adapter source as given with --device.
struct DeviceUri {
  TDeviceSource Source = dsHid;
  SocketAddress Socket;  // dsSocket only
  std::string Text;      // as given: "hid", "sim", "unix:/tmp/a.sock", ...
};

// Parses "hid", "unix:PATH", "tcp:HOST:PORT" (HOST loopback only) or one of
// the `plugged` source names. Returns false with a message in `error`,
// leaving `uri` unchanged, otherwise.
bool ParseDeviceUri(const std::string& text, DeviceUri& uri, std::string& error,
                    const std::vector<std::string>& plugged = {});

// One device a scan has seen. Shared, so an event keeps it alive.
class HidDevice {
 public:
  std::uint16_t VendorId() const { return vendorId_; }
  std::uint16_t ProductId() const { return productId_; }
  // UTF-8.
  const std::string& ProductString() const { return productString_; }
  // Stable identity: "hid:/dev/hidraw3", "unix:/tmp/a.sock", "sim".
  const std::string& Path() const { return path_; }
  // The --device source it came from.
  const std::string& SourceUri() const { return sourceUri_; }
  bool IsAdapter() const {
    return vendorId_ == ADAPTER_VENDOR_ID && productId_ == ADAPTER_PRODUCT_ID;
  }
  bool Held() const { return held_; }
  // False once its removal has been reported.
  bool Present() const { return present_; }

 private:
  friend class HidController;
  Transport* Handle() { return tracer_ ? tracer_.get() : transport_.get(); }

  std::uint16_t vendorId_ = 0;
  std::uint16_t productId_ = 0;
  std::string productString_;
  std::string path_;
  std::string sourceUri_;
  std::size_t source_ = 0;
  bool held_ = false;
  bool present_ = true;
  bool openDenied_ = false;               // dsHid: no permission; not tried again
  HidapiDeviceInfo hidInfo_;              // dsHid: what to open
  std::unique_ptr<Transport> transport_;  // open connection, if any
  std::unique_ptr<TracingTransport> tracer_;
};

enum THidEventKind { heArrival, heRemoval };

struct HidEvent {
  THidEventKind Kind;
  std::shared_ptr<HidDevice> Device;
};

struct HidControllerOptions {
  // Bounds of a socket connection: the connect, then its hello line. Each is
  // measured across scans by Clk; past it the connection is closed and tried
  // anew at a later scan.
  std::chrono::milliseconds ConnectTimeout{500};
  std::chrono::milliseconds HelloTimeout{1000};
  // The time those bounds are measured by;
  // nullptr: the real clock. Must outlive the controller.
  Clock* Clk = nullptr;
  // Trace every report of a checked-out device to TraceOut.
  bool Trace = false;
  std::FILE* TraceOut = stderr;
  // Where problems worth the user's attention go (a malformed hello, no
  // permission to open an adapter); each is reported once, not at every
  // scan. Default: one line on standard error.
  std::function<void(const std::string&)> Diagnostic;
  // How the `hid` source lists and opens devices; empty: through hidapi.
  // Tests put a fake bus here.
  std::function<bool(std::vector<HidapiDeviceInfo>& devices, std::string& error)> EnumerateHid;
  std::function<HidapiTransport::TOpenResult(const HidapiDeviceInfo& info,
                                             std::unique_ptr<Transport>& transport,
                                             std::string& error)>
      OpenHid;
  // The plugged-in sources by name; a dsPlugged URI whose name is missing
  // here shows no device.
  std::map<std::string, DeviceSourceFactory> PluggedSources;
};

class HidController {
 public:
  explicit HidController(std::vector<DeviceUri> sources, HidControllerOptions options = {});
  ~HidController();
  HidController(const HidController&) = delete;
  HidController& operator=(const HidController&) = delete;

  // Compares what is present now with what was. For a socket source with no
  // connection it starts one; for one under way it takes, without waiting,
  // what has happened since (the connect's completion, hello bytes). Returns
  // the removals, then the arrivals.
  std::vector<HidEvent> Scan();
  // Advances only the socket connections under way, without waiting: each
  // arrives, fails or stays under way; none is started. A connection ends
  // within ConnectTimeout plus HelloTimeout by Clk. Returns its events.
  std::vector<HidEvent> ScanPending();
  // Whether a socket connection or its hello line is under way.
  bool Connecting() const;

  // Lends the first listed present device with these IDs that is not held,
  // opening it if needed (one that cannot be opened is passed over; one the
  // user may not open is not tried again until it is plugged in anew). Returns
  // nullptr, changing nothing, when there is none.
  Transport* CheckOutByID(std::uint16_t vendorId, std::uint16_t productId);
  // Gives a checked-out device back. A device already removed is destroyed
  // now; a real HID device is closed so other programs may open it. Unknown
  // pointers are ignored.
  void Release(Transport* transport);

  // Every present device, in source order.
  std::vector<std::shared_ptr<HidDevice>> Devices() const;
  // Why each source that currently shows no device has none, if known
  // ("unix:/tmp/a.sock: no connection: No such file or directory"); "" otherwise.
  std::vector<std::string> SourceProblems() const;

 private:
  struct SourceState;

  // One scan; with `pendingOnly` only the socket connections under way advance.
  std::vector<HidEvent> ScanOnce(bool pendingOnly);
  void ScanPlugged(std::size_t index, std::vector<HidEvent>& removals,
                   std::vector<HidEvent>& arrivals);
  void ScanSocket(std::size_t index, std::vector<HidEvent>& removals,
                  std::vector<HidEvent>& arrivals);
  void ScanHid(std::size_t index, std::vector<HidEvent>& removals, std::vector<HidEvent>& arrivals);
  // Takes its own reference: the caller's may live in devices_, which this erases.
  void Remove(std::shared_ptr<HidDevice> device, std::vector<HidEvent>& removals);
  void Report(SourceState& state, const std::string& problem);
  void Diagnose(const std::string& text);
  std::shared_ptr<HidDevice> NewDevice(std::size_t source, std::unique_ptr<Transport> transport);

  HidControllerOptions options_;
  std::vector<SourceState> sources_;
  // Present devices, in source order.
  std::vector<std::shared_ptr<HidDevice>> devices_;
  // Removed while held: kept until released.
  std::vector<std::shared_ptr<HidDevice>> retired_;
  // Paths whose permission problem has been reported (until they go away).
  std::set<std::string> deniedReported_;
};

}  // namespace servoprog
