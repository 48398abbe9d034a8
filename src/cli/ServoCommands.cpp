// servoprog info, read, write, default and flash: attach the adapter as the
// window does, wait for the servo, then run the window's command on it. The
// status log goes to standard output line by line (standard error with --json).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/DeviceCommands.h"
#include "cli/Driver.h"
#include "cli/ParamJson.h"
#include "cli/ServoCommands.h"
#include "common/SafeFile.h"
#include "common/Signals.h"
#include "common/Text.h"
#include "firmware/Package.h"
#include "params/ParamFile.h"
#include "params/ParamNames.h"
#include "session/AdapterWatch.h"
#include "session/History.h"
#include "session/HistoryRecorder.h"
#include "session/Runner.h"
#include "session/Session.h"
#include "session/UpdateRun.h"
#include "session/WriteBatch.h"
#include "session/WriteOperation.h"

namespace servoprog::cli {
namespace {

// Prints one "Error: ..." line on standard error (after the status log so far).
void PrintError(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  std::fflush(stderr);
}

// The exit status of a command's result; its status-log line is already printed.
int StatusOf(const Result& result) {
  return result ? EXIT_OK : EXIT_FAILED;
}

struct ServoRun;

// On a terminal, once a wait passes a second: what it waits for, on standard
// error, drawn over itself and erased before a log line and at the end.
class WaitNotice {
 public:
  explicit WaitNotice(ServoRun& run);
  ~WaitNotice() { End(); }
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;
  // Called by the driver at every turn of the wait.
  void Step();
  void End();

 private:
  void Clear();

  ServoRun& run_;
  bool active_ = false;
  const char* shown_ = nullptr;
  std::chrono::steady_clock::time_point start_;
};

// One run: a controller over the --device sources, a session, the watch,
// the runner and its driver, and the history that keeps every block the
// session reads.
struct ServoRun {
  ConsoleView view;
  std::unique_ptr<HidController> controller;
  // Written on a thread of its own; each command's end waits for it.
  HistoryRecorder history{History{}};
  Session session;
  std::unique_ptr<AdapterWatch> watch;
  std::unique_ptr<Runner> runner;
  std::unique_ptr<Driver> driver;

  ServoRun(const Context& ctx, bool json)
      : view(json), controller(MakeController(ctx)), session(view) {
    session.ReplyTimeout = std::chrono::milliseconds(ctx.timeoutMs);
    history.OnProblem = [](const std::string& problem) {
      std::fflush(stdout);
      std::fprintf(stderr, "Warning: the history of servo settings is not kept: %s\n",
                   problem.c_str());
      std::fflush(stderr);
    };
    session.OnBlockRead = [this](const ServoInfo& servo, const ParamBlock& block) {
      history.Record(servo, block);
    };
    // Hints go beside the status log, on standard error, after any notice
    // drawn on the terminal is erased.
    session.OnHint = [this](const Hint& hint) {
      if (view.beforeLine) view.beforeLine();
      std::fflush(stdout);
      std::fprintf(stderr, "Hint: %s\n", hint.Text.c_str());
      std::fflush(stderr);
    };
    watch = std::make_unique<AdapterWatch>(*controller, session);
    runner = std::make_unique<Runner>(session, watch.get());
    driver = std::make_unique<Driver>(session, *runner);
  }

  ~ServoRun() { SettleHistory(); }

  // Runs one command of the session to its end, the blocks it read kept.
  Result Run(Task<Result> op, const Driver::Hooks& hooks = {}) {
    Result result = driver->Run(std::move(op), hooks);
    SettleHistory();
    return result;
  }

  // Waits for the history to be written and says what it could not keep,
  // before the command's result is printed.
  void SettleHistory() {
    history.Finish();
    history.Deliver();
  }

  // Waits for an identified servo; returns 0, or the exit status with its
  // message. Without `servoRequired` a ready adapter is enough.
  int WaitForServo(const Context& ctx, bool servoRequired = true) {
    // However long the wait, an interrupt ends it at once (nothing was sent
    // to the servo yet) and says so.
    SetInterruptContext(" while waiting for the adapter and the servo; nothing was changed.");
    WaitNotice notice(*this);
    Driver::Hooks hooks;
    hooks.eachTurn = [&notice] { notice.Step(); };
    const bool found =
        driver->DriveUntil([this] { return session.ServoReady(); },
                           session.Clk.Now() + std::chrono::milliseconds(ctx.waitMs), hooks);
    notice.End();
    SetInterruptContext(nullptr);
    if (found) return EXIT_OK;
    if (!session.AdapterReady) {
      PrintError("no adapter ready within " + std::to_string(ctx.waitMs) + " ms");
      runner->WaitForAdapterEnded();
      if (!session.AdapterProblem.empty())
        std::fprintf(stderr, "  %s\n", session.AdapterProblem.c_str());
      for (const auto& problem : controller->SourceProblems())
        if (!problem.empty()) std::fprintf(stderr, "  %s\n", problem.c_str());
      return EXIT_NO_DEVICE;
    }
    if (!servoRequired) {
      std::fflush(stdout);
      std::fprintf(stderr, "No servo identified within %d ms; going on with its boot loader.\n",
                   ctx.waitMs);
      return EXIT_OK;
    }
    PrintError("no servo identified within " + std::to_string(ctx.waitMs) + " ms");
    return EXIT_NO_DEVICE;
  }

  void Print(bool json, bool withParameters, bool raw = false) {
    const ServoInfo servo = session.Servo();
    if (json) {
      nlohmann::ordered_json doc;
      doc["kind"] = KindName(servo.Kind);
      if (!servo.Firmware.empty()) doc["firmware"] = servo.Firmware;
      // Names are single-byte text from the device: Latin-1, never invalid.
      if (!servo.Name.empty()) doc["name"] = Latin1ToUtf8(servo.Name);
      if (!servo.Date.empty()) doc["production_date"] = servo.Date;
      if (withParameters) {
        doc["parameters"] = ParametersJson(session.Pages, servo.Kind);
        doc["shown"] = ShownJson(session.Pages, servo.Kind);
      }
      std::cout << doc.dump(2) << "\n";
    } else {
      std::cout << "kind = " << KindName(servo.Kind) << "\n";
      if (!servo.Firmware.empty()) std::cout << "firmware = " << servo.Firmware << "\n";
      if (!servo.Name.empty()) std::cout << "name = " << PrintableLatin1(servo.Name) << "\n";
      if (!servo.Date.empty()) std::cout << "production_date = " << servo.Date << "\n";
      if (withParameters) PrintParameterLines(std::cout, session.Pages, servo.Kind, raw);
    }
    std::cout.flush();
  }
};

// An output file must be one the save could write, before the adapter is
// touched.
void CheckOutputName(const std::string& output) {
  if (output.empty()) throw UsageError("-o: the output file name is empty");
  if (FileResult checked = CheckOutputPath(output); !checked) throw UsageError(checked.error);
}

int Info(const Context& ctx, bool json) {
  ServoRun run(ctx, json);
  if (int status = run.WaitForServo(ctx)) return status;
  run.Print(json, false);
  return EXIT_OK;
}

int Read(const Context& ctx, bool json, bool raw, const std::optional<std::string>& output) {
  if (output) CheckOutputName(*output);
  ServoRun run(ctx, json);
  if (int status = run.WaitForServo(ctx)) return status;
  const Result read = run.Run(run.session.imgReadClick());
  if (!read) return StatusOf(read);
  if (output) {
    // The block exactly as read: saved as Save does, with no controls merged.
    InstallInterruptCleanup();
    const Result saved = run.session.SaveKnownBlock(*output);
    if (!saved) {
      PrintError(saved.Reason);
      return EXIT_FAILED;
    }
  }
  run.Print(json, true, raw);
  return EXIT_OK;
}

WaitNotice::WaitNotice(ServoRun& run) : run_(run) {
  if (!isatty(STDERR_FILENO)) return;
  active_ = true;
  start_ = run_.session.Clk.Now();
  run_.view.beforeLine = [this] { Clear(); };
}

void WaitNotice::Step() {
  if (!active_) return;
  if (run_.session.Clk.Now() - start_ < std::chrono::seconds(1)) return;
  const char* text =
      run_.session.AdapterReady ? "waiting for a servo\u2026" : "waiting for the adapter\u2026";
  if (text == shown_) return;
  Clear();
  std::fflush(stdout);
  std::fputs(text, stderr);
  std::fflush(stderr);
  shown_ = text;
}

void WaitNotice::Clear() {
  if (shown_ == nullptr) return;
  std::fputs("\r\033[2K", stderr);
  std::fflush(stderr);
  shown_ = nullptr;
}

void WaitNotice::End() {
  if (!active_) return;
  Clear();
  run_.view.beforeLine = nullptr;
  active_ = false;
}

// The source a request names.
WriteSource SourceOf(const WriteRequest& request) {
  if (request.block)
    return WriteSource::FromBlock(*request.block, request.blockKind, request.blockName);
  if (!request.file.empty()) return WriteSource::FromFile(request.file);
  return WriteSource::FromSettings(request.settings);
}

// A moved setting value is said once per run, not again for each servo of a batch.
void SayMoved(const WriteOutcome& outcome) {
  static std::set<std::string> said;
  for (const auto& moved : outcome.Moved)
    if (said.insert(moved).second) std::cerr << moved << "\n";
}

// The exit status of a write operation that did not succeed: a bad source is
// bad usage; a failure the status log has not said is said here.
int WriteFailed(const WriteRequest& request, const WriteOutcome& outcome, const Result& result) {
  if (outcome.BadSource) throw UsageError(request.usagePrefix + result.Reason);
  if (!outcome.Logged && !result.Reason.empty()) PrintError(result.Reason);
  return EXIT_FAILED;
}

// Everything Write does up to the write itself, then the changes it would
// make instead of making them.
int DryRun(ServoRun& run, const WriteRequest& request) {
  WriteOutcome outcome;
  const Result result =
      run.Run(WriteFrom(run.session, SourceOf(request), WriteOptions{true, {}}, outcome));
  SayMoved(outcome);
  if (!result) return WriteFailed(request, outcome, result);
  if (request.showPreview && !request.json)
    request.showPreview(outcome);
  else
    PrintChanges(outcome.Changes, request.json);
  std::fprintf(stderr, "Dry run: %snothing was written.\n",
               outcome.Changes.empty() ? "the servo already holds these settings; " : "");
  return EXIT_OK;
}

nlohmann::ordered_json ServoJson(const ServoInfo& servo) {
  nlohmann::ordered_json doc;
  doc["kind"] = KindName(servo.Kind);
  if (!servo.Firmware.empty()) doc["firmware"] = servo.Firmware;
  if (!servo.Name.empty()) doc["name"] = Latin1ToUtf8(servo.Name);
  if (!servo.Date.empty()) doc["production_date"] = servo.Date;
  return doc;
}

const char* BatchResultWord(TBatchOutcome outcome) {
  switch (outcome) {
    case boOk:
      return "ok";
    case boWriteFailed:
      return "write failed";
    case boReadBackFailed:
      return "read-back failed";
    case boReadBackDiffers:
      return "read-back differs";
    case boOtherKind:
      return "not written";
  }
  return "";
}

// The batch: one line per servo as it is done, a summary at the end.
int WriteEach(ServoRun& run, const WriteRequest& request) {
  BatchSettings settings;
  settings.Count = request.count;
  // Interrupts are taken between two steps: nothing is written after one.
  InterruptsDeferred deferred;
  settings.Stop = [] { return InterruptSignal() != 0; };
  // The write operation puts the source into the controls, asks Stop, writes.
  settings.Write = [&request, stop = settings.Stop](Session& s) -> Task<Result> {
    WriteOutcome outcome;
    const Result written =
        co_await WriteFrom(s, SourceOf(request), WriteOptions{false, stop}, outcome);
    SayMoved(outcome);
    co_return written;
  };
  // With --json the lines go to standard error beside the status log.
  std::FILE* lines = request.json ? stderr : stdout;
  int number = 0;
  settings.Done = [&](const BatchServo& servo) {
    std::fflush(stdout);
    std::fprintf(lines, "servo %d: name \"%s\", made %s, firmware %s: %s\n", ++number,
                 PrintableLatin1(servo.Servo.Name).c_str(), servo.Servo.Date.c_str(),
                 servo.Servo.Firmware.c_str(), PrintableLatin1(BatchOutcomeText(servo)).c_str());
    std::fflush(lines);
  };
  settings.Waiting = [] {
    std::fflush(stdout);
    std::fprintf(stderr, "Unplug the servo and plug in the next one (Ctrl+C ends the batch).\n");
    std::fflush(stderr);
  };
  WriteBatch batch(run.session, *run.runner, settings);
  batch.Start();
  Driver::Hooks hooks;
  // Ends the wait for the next servo at once; a servo in hand is finished first.
  hooks.onInterrupt = [&batch] { batch.CheckStop(); };
  run.driver->DriveUntil([&batch] { return batch.Ended(); }, std::nullopt, hooks);

  const std::vector<BatchServo>& servos = batch.Servos();
  const int failed = batch.FailedCount();
  const bool interrupted = InterruptSignal() != 0;
  // Stopped while it waited for the next servo: a normal end. Stopped before
  // the first servo or with a servo in hand: the interrupt's status.
  if (interrupted && !(batch.Stopped() && !batch.StoppedWhileWaiting())) ClearInterrupt();
  if (request.json) {
    nlohmann::ordered_json document;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& servo : servos) {
      nlohmann::ordered_json item = ServoJson(servo.Servo);
      item["result"] = BatchResultWord(servo.Outcome);
      if (!servo.Reason.empty()) item["reason"] = servo.Reason;
      if (servo.Outcome == boReadBackDiffers) item["differences"] = ChangesJson(servo.Differences);
      item["milliseconds"] = servo.Took.count();
      list.push_back(std::move(item));
    }
    document["servos"] = std::move(list);
    document["ok"] = batch.OkCount();
    document["failed"] = failed;
    document["interrupted"] = interrupted;
    std::cout << document.dump(2) << "\n";
  } else {
    std::printf("%zu servo%s written: %d ok, %d failed%s\n", servos.size(),
                servos.size() == 1 ? "" : "s", batch.OkCount(), failed,
                interrupted ? " (interrupted)" : "");
  }
  std::fflush(stdout);
  return batch.Status() != 0 ? EXIT_FAILED : EXIT_OK;
}

}  // namespace

int WriteServo(const Context& ctx, const WriteRequest& request) {
  const int sources = !request.file.empty() + !request.settings.empty() + request.block.has_value();
  if (sources != 1) throw UsageError("write: give either a parameter file or --set NAME=VALUE ...");
  if (request.dryRun && request.each)
    throw UsageError("write: --dry-run and --each exclude each other");
  if (request.count != 0 && !request.each) throw UsageError("write: --count goes with --each");
  if (request.json && !request.dryRun && !request.each)
    throw UsageError("write: --json goes with --dry-run or --each");
  // Every argument is checked before the first report goes out.
  const WriteSource source = SourceOf(request);
  if (const Result checked = CheckWriteSource(source); !checked)
    throw UsageError(request.usagePrefix + checked.Reason);

  ServoRun run(ctx, request.json);
  if (int status = run.WaitForServo(ctx)) return status;
  if (request.dryRun) return DryRun(run, request);
  if (request.each) return WriteEach(run, request);
  if (request.confirm) {
    // The question comes between two operations: the dry run shows what the
    // write will do, then the write.
    WriteOutcome preview;
    const Result previewed =
        run.Run(WriteFrom(run.session, source, WriteOptions{true, {}}, preview));
    if (!previewed) return WriteFailed(request, preview, previewed);
    if (int status = request.confirm(preview)) return status;
  }
  // From here on an interrupt is taken between two steps: the block is never
  // written in part, and nothing is written after one.
  InterruptsDeferred deferred;
  WriteOutcome outcome;
  const Result written = run.Run(WriteFrom(
      run.session, source,
      WriteOptions{false, [] { return InterruptSignal() != 0; }, request.readBack}, outcome));
  SayMoved(outcome);
  if (request.readBack && outcome.ReadBack) {
    std::fflush(stdout);
    if (outcome.ReadBackDifferences.empty() && written) {
      std::fprintf(stderr, "Read back: the servo holds what was written.\n");
    } else {
      std::ostringstream lines;
      PrintChangeLines(lines, outcome.ReadBackDifferences);
      std::fprintf(stderr, "Read back: the servo holds otherwise (written, then read):\n%s",
                   lines.str().c_str());
    }
    std::fflush(stderr);
  }
  return written ? EXIT_OK : WriteFailed(request, outcome, written);
}

// Asks on the terminal; true only for an explicit yes.
bool Confirm(const std::string& question) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  // An interrupt while the question waits (one taken later, as during an
  // update) answers No.
  if (std::cin.rdbuf()->in_avail() <= 0 && !WaitForInputUnlessInterrupted()) {
    std::fputc('\n', stderr);
    return false;
  }
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

namespace {

int Default(const Context& ctx, bool yes) {
  if (!yes && !isatty(STDIN_FILENO))
    throw UsageError("default: not on a terminal; pass --yes to reset the servo");
  ServoRun run(ctx, false);
  if (int status = run.WaitForServo(ctx)) return status;
  if (!yes && !Confirm("Reset the servo \"" + PrintableLatin1(run.session.Servo().Name) +
                       "\" to its factory settings?")) {
    std::fprintf(stderr, "Cancelled; the servo was not changed.\n");
    return EXIT_FAILED;
  }
  // Taken once the reset is done, not in the middle of it.
  InterruptsDeferred deferred;
  const Result reset = run.Run(run.session.vgcrnrbtnCornerButton9Click());
  // Refused without a log line of its own: say why here.
  if (reset.Outcome == ocRefused) PrintError(reset.Reason);
  return StatusOf(reset);
}

// A progress bar on standard error, redrawn when the figure changes.
class ProgressBar {
 public:
  void Show(int percent, std::size_t done, std::size_t total) {
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int WIDTH = 40;
    const int filled = percent * WIDTH / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%% (%zu/%zu lines)",
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(WIDTH - filled), '-').c_str(), percent, done,
                 total);
    std::fflush(stderr);
  }
  // Ends the bar's line, so what follows starts on a line of its own.
  void Finish() {
    if (shown_ < 0) return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    shown_ = -1;
  }
  // Erases the bar; the next Show draws it again.
  void Clear() {
    if (shown_ < 0) return;
    std::fputs("\r\033[2K", stderr);
    std::fflush(stderr);
    shown_ = -1;
  }

 private:
  int shown_ = -1;
};

// The package must decrypt and be sound before the adapter is touched.
void CheckPackageFile(const Context& ctx, const std::string& path) {
  const CheckedPackage checked = servoprog::CheckPackageFile(path, ctx.KeyByte(), ctx.CheckByte());
  if (!checked.Refusal.empty()) throw UsageError(checked.Refusal);
}

int Flash(const Context& ctx, const std::string& path, bool yes) {
  CheckPackageFile(ctx, path);
  UpdateSettings settings;
  settings.KeyByte = ctx.KeyByte();
  settings.CheckByte = ctx.CheckByte();

  ServoRun run(ctx, false);
  // A servo whose firmware is broken answers only in its boot loader.
  if (int status = run.WaitForServo(ctx, false)) return status;

  // From the boot entry on, an interrupt stops the run after the current
  // line and leaves the boot loader; the program then ends with its status.
  InterruptsDeferred deferred;

  UpdateRun update(run.session, std::move(settings));
  const bool bar = isatty(STDERR_FILENO) != 0;
  ProgressBar progress;
  // Status-log lines go to standard output, the bar to standard error: on one
  // terminal the bar makes way for each line.
  if (bar) run.view.beforeLine = [&progress] { progress.Clear(); };
  update.OnChange = [&] {
    // An ended run has logged its last line: the bar is not drawn again.
    if (bar && update.State() == UpdateRun::usProgramming && update.Progress() >= 0)
      progress.Show(update.Progress(), update.LinesSent(), update.LineCount());
  };
  Driver::Hooks hooks;
  hooks.onInterrupt = [&] {
    progress.Finish();
    update.Interrupt();
  };
  hooks.eachTurn = [&] {
    if (update.Ended() || run.session.Waiting() != wkInput) return;
    switch (update.State()) {
      case UpdateRun::usWantPackage:
        update.PackageChosen(path);
        break;
      case UpdateRun::usWantAnswer:
        if (yes) {
          update.Answer(1);
        } else if (isatty(STDIN_FILENO)) {
          update.Answer(Confirm(PrintableLatin1(update.Question())) ? 1 : 0);
        } else {
          std::fflush(stdout);
          std::fprintf(stderr, "%s\nNot on a terminal and no --yes: answered No.\n",
                       PrintableLatin1(update.Question()).c_str());
          update.Answer(0);
        }
        break;
      default:
        break;
    }
  };
  update.Start();
  run.driver->DriveUntil([&update] { return update.Ended(); }, std::nullopt, hooks);
  progress.Finish();
  run.view.beforeLine = nullptr;
  const Result& outcome = update.Outcome();
  // A refusal for a busy session logs nothing of its own: say why here.
  if (outcome.Outcome == ocRefused) PrintError(outcome.Reason);
  return StatusOf(outcome);
}

const CommandRegistrar infoReg{
    20, [](CLI::App& app, Context& ctx) -> Action {
      auto* sub = app.add_subcommand(
          "info",
          "Attach the adapter, wait for the servo and show its kind, firmware, name and date");
      auto json = std::make_shared<bool>(false);
      sub->add_flag("--json", *json, "Print a JSON document; log lines go to standard error");
      return [&ctx, json] { return Info(ctx, *json); };
    }};

const CommandRegistrar readReg{
    21, [](CLI::App& app, Context& ctx) -> Action {
      auto* sub = app.add_subcommand("read", "As info, then read and show the servo's parameters");
      auto json = std::make_shared<bool>(false);
      auto output = std::make_shared<std::optional<std::string>>();
      sub->add_option("-o,--output", *output, "Save the block as read to this .svo file");
      sub->add_flag("--json", *json, "Print a JSON document; log lines go to standard error");
      auto raw = std::make_shared<bool>(false);
      sub->add_flag("--raw", *raw,
                    "Print track-bar positions and raw numbers instead of the window's texts");
      return [&ctx, json, raw, output] { return Read(ctx, *json, *raw, *output); };
    }};

const CommandRegistrar writeReg{
    22, [](CLI::App& app, Context& ctx) -> Action {
      auto* sub = app.add_subcommand(
          "write", "As info, then write a parameter file, or settings, to the servo");
      auto request = std::make_shared<WriteRequest>();
      sub->add_option("FILE", request->file, "Parameter file (.svo) to write");
      sub->add_option("--set", request->settings,
                      "NAME=VALUE settings applied in the order given; values raw or as the "
                      "window shows them (78.4%, 1.5s, high)")
          ->expected(1, -1);
      sub->add_flag("--dry-run", request->dryRun,
                    "Read and merge, print what would change, write nothing");
      sub->add_flag("--each", request->each,
                    "A batch: write each servo plugged in after the one before is unplugged");
      sub->add_option("--count", request->count, "With --each: stop after this many servos")
          ->check(CLI::Range(1, 1000000));
      sub->add_flag("--json", request->json,
                    "With --dry-run or --each: print a JSON document; log lines go to "
                    "standard error");
      return [&ctx, request] { return WriteServo(ctx, *request); };
    }};

const CommandRegistrar defaultReg{
    23, [](CLI::App& app, Context& ctx) -> Action {
      auto* sub =
          app.add_subcommand("default", "As info, then reset the servo to factory settings");
      auto yes = std::make_shared<bool>(false);
      sub->add_flag("--yes", *yes, "Do not ask first");
      return [&ctx, yes] { return Default(ctx, *yes); };
    }};

const CommandRegistrar flashReg{
    24, [](CLI::App& app, Context& ctx) -> Action {
      auto* sub = app.add_subcommand(
          "flash",
          "As info (going on without an identified servo), then update the servo's firmware");
      auto file = std::make_shared<std::string>();
      auto yes = std::make_shared<bool>(false);
      sub->add_option("PACKAGE", *file, "Firmware package (.sfw)")->required();
      sub->add_flag("--yes", *yes, "Answer Yes when the servo's model cannot be determined");
      return [&ctx, file, yes] { return Flash(ctx, *file, *yes); };
    }};

}  // namespace
}  // namespace servoprog::cli
