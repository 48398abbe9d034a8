// servoprog simulate: serves the virtual adapter on a report socket until
// interrupted, so another program (or this one, with --device) can use it.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/Cli.h"
#include "common/Signals.h"
#include "sim/ReportServer.h"
#include "sim/VirtualAdapter.h"

namespace servoprog::cli {
namespace {

struct SimulateOptions {
  std::string listen;
  std::string kind = "type3";
  std::string mode = "13";
  std::string product;
  std::string bootVersion;
  std::string name;
  std::string date;
  bool bootOnly = false;
  unsigned seed = 1;
  int silentAt = 0;
  int refuseAt = 0;
  int removeAt = 0;
  int slowAt = 0;
  int slowMs = 1000;
  int idleLimitMs = static_cast<int>(DEFAULT_IDLE_LIMIT.count());
  int batch = 0;
  int swapMs = 1000;
  int refuseWritesOf = 0;
  int ignoreWritesOf = 0;
};

// A bench where servos are written one after another: servo k of the batch
// is named "SERVO*kk"; once it has been written and read back (or its write
// refused), the next identify finds the bench empty, and the first identify
// `swapMs` later finds the next servo. After the last one the bench stays
// empty.
class BatchBench {
 public:
  BatchBench(VirtualAdapter& adapter, const SimulateOptions& o)
      : adapter_(adapter), o_(o), model_(adapter.Servo) {
    Plug();
  }
  void operator()(const Report& request) {
    const std::uint8_t code = request[REQ_COMMAND];
    const auto now = std::chrono::steady_clock::now();
    if (plugAt_) {
      if (code == CMD_IDENTIFY && now >= *plugAt_ && number_ < o_.batch) {
        plugAt_.reset();
        Plug();
      }
      return;
    }
    if (code == CMD_WRITE_PARAMS) written_ = true;
    if (written_ && code == CMD_READ_PARAMS) readBack_ = true;
    const bool refused = adapter_.Servo.RefusesWrites;
    if (code == CMD_IDENTIFY && written_ && ((readBack_ && !inReadBack_) || refused)) {
      adapter_.UnplugServo();
      plugAt_ = now + std::chrono::milliseconds(o_.swapMs);
      return;
    }
    // The identify that starts the read-back comes right after the write.
    inReadBack_ = code == CMD_WRITE_PARAMS || (inReadBack_ && code != CMD_READ_PARAMS);
  }

 private:
  void Plug() {
    ++number_;
    char name[16];
    std::snprintf(name, sizeof name, "SERVO*%02d", number_ % 100);
    SimServo servo = model_;
    servo.FactoryBlock = servo.Block = MakeFactoryBlock(servo.TypeCode, name, 3, 9, 2021);
    servo.IgnoresWrites = number_ == o_.ignoreWritesOf;
    // A servo's own refusal, so the adapter's fault switches stay as given.
    servo.RefusesWrites = number_ == o_.refuseWritesOf;
    adapter_.PlugServo(servo);
    written_ = readBack_ = inReadBack_ = false;
  }

  VirtualAdapter& adapter_;
  const SimulateOptions& o_;
  const SimServo model_;  // the kind of servo every one of the batch is
  int number_ = 0;
  bool written_ = false, readBack_ = false, inReadBack_ = false;
  std::optional<std::chrono::steady_clock::time_point> plugAt_;
};

SimConfig BuildConfig(const SimulateOptions& o) {
  SimConfig config;
  std::uint8_t code;
  if (o.kind == "type2")
    code = 2;
  else if (o.kind == "type3")
    code = 3;
  else if (o.kind == "type4")
    code = 4;
  else if (o.kind == "none")
    code = 0;
  else
    throw UsageError("--kind: expected type2, type3, type4 or none, not '" + o.kind + "'");
  config.Servo = MakeServo(code);

  auto mode = ParseHexByte(o.mode);
  if (!mode) throw UsageError("--mode: expected one byte as two hexadecimal digits");
  config.StartMode = *mode;

  if (!o.product.empty()) {
    // The product string travels in the hello line: it must parse back as sent.
    std::string why;
    auto hello = ParseHello("HID 0471 13AA " + o.product, why);
    if (!hello || hello->ProductString != o.product || o.product.size() + 15 > MAX_HELLO_SIZE)
      throw UsageError("--product: not usable in the hello line (" +
                       (why.empty() ? std::string("too long") : why) + ")");
    config.ProductString = o.product;
  }
  if (!o.bootVersion.empty()) {
    if (o.bootVersion.size() != 3)
      throw UsageError("--boot-version: expected three characters, such as 1.3");
    config.Servo.BootVersion = o.bootVersion;
  }
  if (!o.name.empty() || !o.date.empty()) {
    std::string name(config.Servo.FactoryBlock.begin() + 64,
                     config.Servo.FactoryBlock.begin() + 72);
    if (!o.name.empty()) {
      if (o.name.size() > 8) throw UsageError("--name: at most 8 bytes");
      // Any bytes, as a servo's block may hold them: the program's display of
      // odd names (Latin-1, control bytes) is tried against this.
      name = o.name;
      for (char& c : name)
        if (c == ' ') c = '*';  // the block stores blanks as '*'
      name.resize(8, '\0');     // a shorter name ends at its first zero byte
    }
    int year = 2021, month = 9, day = 3;
    if (!o.date.empty()) {
      char extra;
      if (std::sscanf(o.date.c_str(), "%d/%d/%d%c", &year, &month, &day, &extra) != 3 ||
          year < 2000 || year > 2255 || month < 1 || month > 12 || day < 1 || day > 31)
        throw UsageError("--date: expected Y/M/D with a year from 2000 to 2255, such as 2021/9/3");
    }
    config.Servo.FactoryBlock = MakeFactoryBlock(code, name, day, month, year);
    config.Servo.Block = config.Servo.FactoryBlock;
  }
  config.Servo.BootOnly = o.bootOnly;
  config.Seed = o.seed;
  return config;
}

int Simulate(const SimulateOptions& o) {
  SocketAddress address;
  std::string error;
  if (!ParseSocketUri(o.listen, address, error)) throw UsageError("--listen " + error);
  if (o.batch > 0 && (o.refuseWritesOf > o.batch || o.ignoreWritesOf > o.batch))
    throw UsageError("--refuse-writes-of, --ignore-writes-of: no such servo in a batch of " +
                     std::to_string(o.batch));
  SimConfig config = BuildConfig(o);
  VirtualAdapter adapter(std::move(config));
  if (o.silentAt > 0) adapter.Silent = SimFault::AtReport(o.silentAt);
  if (o.refuseAt > 0) adapter.Refuse = SimFault::AtReport(o.refuseAt);
  adapter.RemoveAt = o.removeAt;
  if (o.slowAt > 0) {
    adapter.Slow = SimFault::AtReport(o.slowAt);
    adapter.SlowBy = std::chrono::milliseconds(o.slowMs);
  }
  std::optional<BatchBench> bench;
  if (o.batch > 0) {
    if (o.kind == "none") throw UsageError("--batch: needs a servo kind");
    bench.emplace(adapter, o);
    adapter.BeforeRequest = [&bench](const Report& request) { (*bench)(request); };
  }

  auto server = ReportServer::Listen(address, error);
  if (!server) {
    std::fprintf(stderr, "servoprog simulate: Error: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  server->SetIdleLimit(std::chrono::milliseconds(o.idleLimitMs));
  // An interrupt is how serving ends: it stops the server, which then
  // removes its socket file.
  InterruptsDeferred deferred;
  server->StopWhenReadable(InterruptDescriptor());
  IgnoreBrokenPipes();

  std::fprintf(stderr,
               "servoprog simulate: listening on %s (%s servo, mode %02X); stop with Ctrl-C\n",
               server->Address().Uri().c_str(), o.kind.c_str(), adapter.Mode());
  std::fflush(stderr);
  server->Serve(adapter, [](const std::string& line) {
    std::fprintf(stderr, "servoprog simulate: %s\n", line.c_str());
    std::fflush(stderr);
  });

  server.reset();  // removes the socket file
  ClearInterrupt();
  return EXIT_OK;
}

const CommandRegistrar reg{
    900, [](CLI::App& app, Context&) -> Action {
      auto* sub = app.add_subcommand(
          "simulate", "Serve the virtual adapter on a report socket until interrupted");
      auto o = std::make_shared<SimulateOptions>();
      sub->add_option("--listen", o->listen, "unix:PATH or tcp:HOST:PORT (loopback only)")
          ->required();
      sub->add_option("--kind", o->kind, "Servo plugged in: type2, type3 (default), type4, none");
      sub->add_option(
          "--mode", o->mode,
          "Adapter mode when the server starts, HH (default 13); clients may change it");
      sub->add_option("--product", o->product, "Product string of the adapter");
      sub->add_option("--boot-version", o->bootVersion, "Boot-loader version, three characters");
      sub->add_option("--name", o->name, "Servo name, at most 8 bytes, taken as given");
      sub->add_option("--date", o->date, "Production date Y/M/D");
      sub->add_flag("--boot-only", o->bootOnly,
                    "The servo's firmware is broken: only its boot loader answers");
      sub->add_option("--seed", o->seed, "Seed of the boot loader's random key half");
      sub->add_option("--silent-at", o->silentAt, "No reply to the n-th output report")
          ->check(CLI::NonNegativeNumber);
      sub->add_option("--refuse-at", o->refuseAt, "Refuse the n-th output report (acknowledge 0)")
          ->check(CLI::NonNegativeNumber);
      sub->add_option("--remove-at", o->removeAt,
                      "Unplug at the n-th output report (the connection ends)")
          ->check(CLI::NonNegativeNumber);
      auto* slow = sub->add_option("--slow-at", o->slowAt,
                                   "Hold back the reply to the n-th output report (--slow-ms)")
                       ->check(CLI::NonNegativeNumber);
      sub->add_option("--slow-ms", o->slowMs, "With --slow-at: how long, in ms (default 1000)")
          ->check(CLI::Range(0, 600000))
          ->needs(slow);
      sub->add_option("--idle-limit-ms", o->idleLimitMs,
                      "Drop a client that sends no report for this long (default 10000; 0: never)")
          ->check(CLI::NonNegativeNumber);
      auto* batch = sub->add_option("--batch", o->batch,
                      "A bench of this many servos in turn (SERVO 01, ...): each is unplugged "
                      "once written and read back, the next plugged in --swap-ms later")
          ->check(CLI::Range(1, 99));
      // The bench's own switches mean nothing without a bench: refused, not ignored.
      sub->add_option("--swap-ms", o->swapMs, "With --batch: how long the bench stays empty")
          ->check(CLI::Range(0, 600000))
          ->needs(batch);
      sub->add_option("--refuse-writes-of", o->refuseWritesOf,
                      "With --batch: the servo of this number refuses parameter writes")
          ->check(CLI::PositiveNumber)
          ->needs(batch);
      sub->add_option("--ignore-writes-of", o->ignoreWritesOf,
                      "With --batch: the servo of this number takes parameter writes without "
                      "storing them")
          ->check(CLI::PositiveNumber)
          ->needs(batch);
      return [o] { return Simulate(*o); };
    }};

}  // namespace
}  // namespace servoprog::cli
