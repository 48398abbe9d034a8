/*
 * Tracks the devices found on a fixed list of sources (HID enumeration, unix: and tcp: sockets,
 * sources built into the program) and lends their transports out. Scan and ScanPending run a
 * per-kind scanner for each source that appends removal and arrival events; ScanOnce files
 * arrivals into devices_ in source order and returns removals first. CheckOutByID marks the first
 * free matching device held, opening HID devices only then, and Release undoes it; a device
 * removed while held waits in retired_ until released. Per-source problems are kept for
 * SourceProblems.
 */
#include "device/HidController.h"

#include <algorithm>
#include <utility>

namespace servoprog {

// Reported remembers the last problem diagnosed, so Report() can skip repeats; Connection is set
// only while a socket attempt is in progress, which Connecting() and ScanPending() test.
struct HidController::SourceState {
  DeviceUri Uri;
  std::shared_ptr<DeviceSource> Plugged;        // dsPlugged
  std::string Problem;                          // why no device is there, if known
  std::string Reported;                         // the last problem sent to Diagnostic
  std::unique_ptr<SocketConnector> Connection;  // dsSocket: connect or hello under way
};

// Checks run in order: the literal "hid", then exact plugged names, then the unix: and tcp:
// prefixes, so a plugged source named "hid" is never reached. `uri` is assigned only on success.
bool ParseDeviceUri(const std::string& text, DeviceUri& uri, std::string& error,
                    const std::vector<std::string>& plugged) {
  DeviceUri parsed;
  parsed.Text = text;
  if (text == "hid") {
    parsed.Source = dsHid;
  } else if (std::find(plugged.begin(), plugged.end(), text) != plugged.end()) {
    parsed.Source = dsPlugged;
  } else if (text.rfind("unix:", 0) == 0 || text.rfind("tcp:", 0) == 0) {
    parsed.Source = dsSocket;
    if (!ParseSocketUri(text, parsed.Socket, error)) return false;
    parsed.Text = parsed.Socket.Uri();
  } else {
    std::string names = "hid, ";
    for (const auto& name : plugged) names += name + ", ";
    error =
        "'" + text + "': unknown device source; expected " + names + "unix:PATH or tcp:HOST:PORT";
    return false;
  }
  uri = std::move(parsed);
  return true;
}

HidController::HidController(std::vector<DeviceUri> sources, HidControllerOptions options)
    : options_(std::move(options)) {
  if (options_.Clk == nullptr) options_.Clk = &DefaultClock();
  // The default flushes stdout before writing to stderr, so the message follows any output already
  // printed.
  if (!options_.Diagnostic)
    options_.Diagnostic = [](const std::string& text) {
      std::fflush(stdout);
      std::fprintf(stderr, "servoprog: %s\n", text.c_str());
      std::fflush(stderr);
    };
  for (auto& uri : sources) {
    // The same source twice would be the same device twice.
    bool seen = std::any_of(sources_.begin(), sources_.end(),
                            [&](const SourceState& s) { return s.Uri.Text == uri.Text; });
    if (seen) continue;
    SourceState state;
    state.Uri = std::move(uri);
    if (state.Uri.Source == dsPlugged) {
      auto factory = options_.PluggedSources.find(state.Uri.Text);
      // A missing or empty factory leaves Plugged null; ScanPlugged then records "no such device
      // source" at each scan.
      if (factory != options_.PluggedSources.end() && factory->second)
        state.Plugged = factory->second();
    }
    sources_.push_back(std::move(state));
  }
}

HidController::~HidController() = default;

void HidController::Diagnose(const std::string& text) {
  options_.Diagnostic(text);
}

// Problem is always updated, but Diagnostic runs only when the text differs from the last one
// reported: a hid enumeration error repeated every scan prints once.
void HidController::Report(SourceState& state, const std::string& problem) {
  state.Problem = problem;
  if (problem != state.Reported) Diagnose(problem);
  state.Reported = problem;
}

// With a transport the identity fields are copied from it; without one (a HID device not yet
// opened) ScanHid fills them.
std::shared_ptr<HidDevice> HidController::NewDevice(std::size_t source,
                                                    std::unique_ptr<Transport> transport) {
  auto device = std::make_shared<HidDevice>();
  device->source_ = source;
  device->sourceUri_ = sources_[source].Uri.Text;
  if (transport) {
    device->vendorId_ = transport->VendorId();
    device->productId_ = transport->ProductId();
    device->productString_ = transport->ProductString();
    device->path_ = transport->Path();
    device->transport_ = std::move(transport);
  }
  return device;
}

// Takes the shared_ptr by value because some callers pass an element of devices_, which is erased
// below. A held device keeps its transport in retired_, since the holder still uses it; otherwise
// the tracer goes before the transport it wraps.
void HidController::Remove(std::shared_ptr<HidDevice> device,
                           std::vector<HidEvent>& removals) {
  device->present_ = false;
  if (auto* socket = dynamic_cast<SocketTransport*>(device->transport_.get())) socket->Close();
  if (device->held_) {
    retired_.push_back(device);
  } else {
    device->tracer_.reset();
    device->transport_.reset();
  }
  deniedReported_.erase(device->path_);
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
  removals.push_back({heRemoval, device});
}

std::vector<HidEvent> HidController::Scan() {
  return ScanOnce(false);
}

std::vector<HidEvent> HidController::ScanPending() {
  return ScanOnce(true);
}

bool HidController::Connecting() const {
  return std::any_of(sources_.begin(), sources_.end(),
                     [](const SourceState& s) { return s.Connection != nullptr; });
}

// pendingOnly limits the pass to sources with a connection attempt under way.
std::vector<HidEvent> HidController::ScanOnce(bool pendingOnly) {
  std::vector<HidEvent> removals, arrivals;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (pendingOnly && !sources_[i].Connection) continue;
    switch (sources_[i].Uri.Source) {
      case dsPlugged:
        ScanPlugged(i, removals, arrivals);
        break;
      case dsSocket:
        ScanSocket(i, removals, arrivals);
        break;
      case dsHid:
        ScanHid(i, removals, arrivals);
        break;
    }
  }
  // Arrivals join the list in source order.
  for (auto& event : arrivals) {
    // Each arrival goes before the first device of a higher source: with sources [0, 0, 2] listed,
    // an arrival from source 1 lands before the 2.
    auto at = std::find_if(devices_.begin(), devices_.end(),
                           [&](const auto& d) { return d->source_ > event.Device->source_; });
    devices_.insert(at, event.Device);
  }
  removals.insert(removals.end(), arrivals.begin(), arrivals.end());
  return removals;
}

void HidController::ScanPlugged(std::size_t index, std::vector<HidEvent>& removals,
                                std::vector<HidEvent>& arrivals) {
  auto& state = sources_[index];
  if (!state.Plugged) {
    state.Problem = state.Uri.Text + ": no such device source in this program";
    return;
  }
  auto current = std::find_if(devices_.begin(), devices_.end(),
                              [&](const auto& d) { return d->source_ == index; });
  // A plugged source holds at most one device; Open() returning nothing adds no arrival and is
  // tried again next scan.
  const bool present = state.Plugged->Present();
  if (current != devices_.end() && !present) {
    Remove(*current, removals);
  } else if (current == devices_.end() && present) {
    if (auto transport = state.Plugged->Open())
      arrivals.push_back({heArrival, NewDevice(index, std::move(transport))});
  }
  state.Problem = present ? "" : state.Plugged->AbsentReason();
}

void HidController::ScanSocket(std::size_t index, std::vector<HidEvent>& removals,
                               std::vector<HidEvent>& arrivals) {
  auto& state = sources_[index];
  auto current = std::find_if(devices_.begin(), devices_.end(),
                              [&](const auto& d) { return d->source_ == index; });
  if (current != devices_.end()) {
    // A socket source's devices are made only from the SocketTransport that Advance handed over,
    // hence the static_cast.
    auto* socket = static_cast<SocketTransport*>((*current)->transport_.get());
    if (!socket->CheckAlive()) {
      state.Problem = state.Uri.Text + ": connection ended";
      Remove(*current, removals);
    }
    // A new connection is tried at the next scan: the removal comes first.
    return;
  }
  const auto now = options_.Clk->Now();
  if (!state.Connection)
    state.Connection = std::make_unique<SocketConnector>(state.Uri.Socket, options_.ConnectTimeout,
                                                         options_.HelloTimeout, now);
  std::unique_ptr<SocketTransport> transport;
  std::string error;
  const auto result = state.Connection->Advance(now, transport, error);
  if (result == SocketTransport::crPending) {
    state.Problem = state.Uri.Text + ": connection under way";
    return;
  }
  // Dropped on every final result, so the next scan starts a fresh attempt.
  state.Connection.reset();
  switch (result) {
    case SocketTransport::crConnected:
      state.Problem.clear();
      // Forgetting the reported text makes a later bad hello print even if its text matches an
      // earlier one.
      state.Reported.clear();
      arrivals.push_back({heArrival, NewDevice(index, std::move(transport))});
      break;
    case SocketTransport::crNoDevice:
      // Nobody listening is the normal state of an idle source: not reported.
      state.Problem = error;
      break;
    case SocketTransport::crBadHello:
      Report(state, error);
      break;
    case SocketTransport::crPending:
      break;
  }
}

void HidController::ScanHid(std::size_t index, std::vector<HidEvent>& removals,
                            std::vector<HidEvent>& arrivals) {
  auto& state = sources_[index];
  std::vector<HidapiDeviceInfo> found;
  std::string error;
  // The EnumerateHid option replaces hidapi enumeration when set. A failed listing removes no
  // known device.
  const bool listed =
      options_.EnumerateHid ? options_.EnumerateHid(found, error) : HidapiEnumerate(found, error);
  if (!listed) {
    Report(state, "hid: " + error);
    return;
  }
  state.Problem.clear();
  std::vector<std::shared_ptr<HidDevice>> mine;
  for (auto& d : devices_)
    if (d->source_ == index) mine.push_back(d);
  for (auto& d : mine) {
    // Devices are matched by raw hidapi path; a path gone from the listing means removal, a new
    // path an arrival.
    bool still = std::any_of(found.begin(), found.end(),
                             [&](const HidapiDeviceInfo& f) { return f.Path == d->hidInfo_.Path; });
    if (!still) Remove(d, removals);
  }
  for (auto& info : found) {
    bool known = std::any_of(mine.begin(), mine.end(), [&](const auto& d) {
      return d->present_ && d->hidInfo_.Path == info.Path;
    });
    if (known) continue;
    auto device = NewDevice(index, nullptr);
    device->vendorId_ = info.VendorId;
    device->productId_ = info.ProductId;
    device->productString_ = info.ProductString;
    // path_ carries a "hid:" prefix, unlike hidInfo_.Path; deniedReported_ is keyed by the
    // prefixed form.
    device->path_ = "hid:" + info.Path;
    device->hidInfo_ = info;
    arrivals.push_back({heArrival, std::move(device)});
  }
  if (found.empty()) state.Problem = "hid: no HID devices found";
}

// Takes devices in devices_ order, skipping held ones and those whose IDs differ; a device that
// cannot be opened gives way to the next match.
Transport* HidController::CheckOutByID(std::uint16_t vendorId, std::uint16_t productId) {
  for (auto& device : devices_) {
    if (device->held_ || device->vendorId_ != vendorId || device->productId_ != productId) continue;
    if (!device->transport_ && sources_[device->source_].Uri.Source == dsHid) {
      // No access stays no access until the device is plugged in again (a
      // new device object), which is what installing the udev rule needs.
      if (device->openDenied_) continue;
      std::unique_ptr<Transport> opened;
      std::string error;
      HidapiTransport::TOpenResult result;
      if (options_.OpenHid) {
        result = options_.OpenHid(device->hidInfo_, opened, error);
      } else {
        std::unique_ptr<HidapiTransport> real;
        result = HidapiTransport::Open(device->hidInfo_, real, error);
        opened = std::move(real);
      }
      // Only a permission denial blocks this device for good; other open failures are retried at
      // the next call, without a new diagnostic.
      if (result != HidapiTransport::orOpened) {
        // Once per device: repeating it at every attempt would bury the advice.
        if (deniedReported_.insert(device->path_).second) Diagnose(error);
        if (result == HidapiTransport::orPermissionDenied) device->openDenied_ = true;
        continue;
      }
      device->transport_ = std::move(opened);
    }
    if (!device->transport_) continue;
    // The tracer is made once per transport and kept until the transport is dropped.
    if (options_.Trace && !device->tracer_)
      device->tracer_ = std::make_unique<TracingTransport>(*device->transport_, options_.TraceOut);
    device->held_ = true;
    return device->Handle();
  }
  return nullptr;
}

// A null or unknown pointer is ignored. A retired device is searched first: its release finishes
// the removal by dropping its transport.
void HidController::Release(Transport* transport) {
  if (transport == nullptr) return;
  auto retired = std::find_if(retired_.begin(), retired_.end(),
                              [&](const auto& d) { return d->Handle() == transport; });
  if (retired != retired_.end()) {
    (*retired)->held_ = false;
    (*retired)->tracer_.reset();
    (*retired)->transport_.reset();
    retired_.erase(retired);
    return;
  }
  for (auto& device : devices_) {
    if (!device->held_ || device->Handle() != transport) continue;
    device->held_ = false;
    // Only HID transports are closed on release, so the next checkout reopens them; socket and
    // plugged devices keep theirs.
    if (sources_[device->source_].Uri.Source == dsHid) {
      device->tracer_.reset();
      device->transport_.reset();
    }
    return;
  }
}

std::vector<std::shared_ptr<HidDevice>> HidController::Devices() const {
  return devices_;
}

std::vector<std::string> HidController::SourceProblems() const {
  std::vector<std::string> problems;
  // One entry per source in configuration order, empty where nothing is wrong.
  for (const auto& state : sources_) problems.push_back(state.Problem);
  return problems;
}

}  // namespace servoprog
