// servoprog info, read, write and default: attach the adapter as the window
// does, wait for the servo, then run the window's command on it. The status
// log goes to standard output line by line (standard error with --json).
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/DeviceCommands.h"
#include "cli/ParamJson.h"
#include "session/Session.h"
#include "session/AdapterWatch.h"
#include "params/ParamFile.h"
#include "params/ParamNames.h"

namespace servoprog::cli {
namespace {

// Keeps what the window would show in its information labels, and whether a
// status-log line reported an error.
class ServoView : public ConsoleView {
 public:
  using ConsoleView::ConsoleView;
  std::string firmware, name, date;
  bool sawError = false;

  void LogMessage(const std::string& text) override {
    if (text.rfind("Error", 0) == 0) sawError = true;
    ConsoleView::LogMessage(text);
  }
  void SetInfoCaption(TInfoLabel label, const std::string& caption) override {
    std::string value = caption.substr(std::string(InfoPrefix(label)).size());
    if (label == ilFirm || label == ilFirm4) firmware = value;
    if (label == ilServoName || label == ilServoName4) name = value;
    if (label == ilManuf || label == ilManuf4) date = value;
  }
};

// One run: a controller over the --device sources, a session, the watch.
struct ServoRun {
  ServoView view;
  std::unique_ptr<HidController> controller;
  Session session;
  std::unique_ptr<AdapterWatch> watch;

  ServoRun(const Context& ctx, bool json)
      : view(json), controller(MakeController(ctx)), session(view) {
    session.ReplyTimeout = std::chrono::milliseconds(ctx.timeoutMs);
    watch = std::make_unique<AdapterWatch>(*controller, session);
  }

  // Waits for an identified servo; returns 0, or the exit status with its message.
  int WaitForServo(const Context& ctx) {
    switch (watch->WaitForServo(std::chrono::milliseconds(ctx.waitMs))) {
      case AdapterWatch::wrServo:
        return EXIT_OK;
      case AdapterWatch::wrNoAdapter:
        std::fflush(stdout);
        std::fprintf(stderr, "Error: no adapter ready within %d ms\n", ctx.waitMs);
        for (const auto& problem : controller->SourceProblems())
          if (!problem.empty()) std::fprintf(stderr, "  %s\n", problem.c_str());
        return EXIT_NO_DEVICE;
      case AdapterWatch::wrNoServo:
        std::fflush(stdout);
        std::fprintf(stderr, "Error: no servo identified within %d ms\n", ctx.waitMs);
        return EXIT_NO_DEVICE;
    }
    return EXIT_NO_DEVICE;
  }

  void Print(bool json, bool withParameters) {
    const TServoKind kind = session.ServoKind;
    if (json) {
      nlohmann::ordered_json doc;
      doc["kind"] = KindName(kind);
      if (!view.firmware.empty()) doc["firmware"] = view.firmware;
      if (!view.name.empty()) doc["name"] = view.name;
      if (!view.date.empty()) doc["production_date"] = view.date;
      if (withParameters) doc["parameters"] = ParametersJson(session.Pages, kind);
      std::cout << doc.dump(2) << "\n";
    } else {
      std::cout << "kind = " << KindName(kind) << "\n";
      if (!view.firmware.empty()) std::cout << "firmware = " << view.firmware << "\n";
      if (!view.name.empty()) std::cout << "name = " << view.name << "\n";
      if (!view.date.empty()) std::cout << "production_date = " << view.date << "\n";
      if (withParameters) PrintParameterLines(std::cout, session.Pages, kind);
    }
    std::cout.flush();
  }
};

int Info(const Context& ctx, bool json) {
  ServoRun run(ctx, json);
  if (int status = run.WaitForServo(ctx)) return status;
  run.Print(json, false);
  return EXIT_OK;
}

int Read(const Context& ctx, bool json, const std::string& output) {
  ServoRun run(ctx, json);
  if (int status = run.WaitForServo(ctx)) return status;
  run.view.sawError = false;
  run.session.imgReadClick();
  if (run.view.sawError || !run.session.LastReadBlock) return EXIT_FAILED;
  if (!output.empty()) {
    // The block exactly as read: saved as Save does, with no controls merged.
    ParamBlock block = *run.session.LastReadBlock;
    FileResult saved = SaveParamFile(output, block, run.session.Pages, skNone);
    if (!saved) {
      std::fflush(stdout);
      std::fprintf(stderr, "Error: %s\n", saved.error.c_str());
      return EXIT_FAILED;
    }
  }
  run.Print(json, true);
  return EXIT_OK;
}

// "NAME=VALUE" split at the first '='; a usage error otherwise.
std::pair<std::string, std::string> SplitSetting(const std::string& setting) {
  auto eq = setting.find('=');
  if (eq == std::string::npos || eq == 0)
    throw UsageError("expected NAME=VALUE, got \"" + setting + "\"");
  return {setting.substr(0, eq), setting.substr(eq + 1)};
}

int Write(const Context& ctx, const std::string& file, const std::vector<std::string>& settings) {
  if (file.empty() == settings.empty())
    throw UsageError("write: give either a parameter file or --set NAME=VALUE ...");
  for (const auto& s : settings) SplitSetting(s);
  if (!file.empty()) {
    // Refuse a bad file before touching the servo.
    ParamPages scratch;
    ParamBlock image{};
    FileResult checked = OpenParamFile(file, image, scratch, skNone);
    if (!checked) throw UsageError(checked.error);
  }

  ServoRun run(ctx, false);
  if (int status = run.WaitForServo(ctx)) return status;
  Session& s = run.session;
  if (!file.empty()) {
    FileResult opened = OpenParamFile(file, s.ParamImage, s.Pages, s.ServoKind);
    if (!opened) throw UsageError(opened.error);
  } else {
    for (const auto& setting : settings) {
      auto [name, value] = SplitSetting(setting);
      if (auto error = ApplySetting(s.Pages, s.ServoKind, name, value)) throw UsageError(*error);
    }
  }
  run.view.sawError = false;
  s.img5Click();
  return run.view.sawError ? EXIT_FAILED : EXIT_OK;
}

// Asks on the terminal; true only for an explicit yes.
bool Confirm(const std::string& question) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

int Default(const Context& ctx, bool yes) {
  if (!yes && !isatty(STDIN_FILENO))
    throw UsageError("default: not on a terminal; pass --yes to reset the servo");
  ServoRun run(ctx, false);
  if (int status = run.WaitForServo(ctx)) return status;
  if (!yes &&
      !Confirm("Reset the servo \"" + run.session.ServoName + "\" to its factory settings?")) {
    std::fprintf(stderr, "Cancelled; the servo was not changed.\n");
    return EXIT_FAILED;
  }
  run.view.sawError = false;
  run.session.vgcrnrbtnCornerButton9Click();
  return run.view.sawError ? EXIT_FAILED : EXIT_OK;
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
      auto output = std::make_shared<std::string>();
      sub->add_option("-o,--output", *output, "Save the block as read to this .svo file");
      sub->add_flag("--json", *json, "Print a JSON document; log lines go to standard error");
      return [&ctx, json, output] { return Read(ctx, *json, *output); };
    }};

const CommandRegistrar writeReg{
    22, [](CLI::App& app, Context& ctx) -> Action {
      auto* sub = app.add_subcommand(
          "write", "As info, then write a parameter file, or settings, to the servo");
      auto file = std::make_shared<std::string>();
      auto settings = std::make_shared<std::vector<std::string>>();
      sub->add_option("FILE", *file, "Parameter file (.svo) to write");
      sub->add_option("--set", *settings, "NAME=VALUE settings applied in the order given")
          ->expected(1, -1);
      return [&ctx, file, settings] { return Write(ctx, *file, *settings); };
    }};

const CommandRegistrar defaultReg{
    23, [](CLI::App& app, Context& ctx) -> Action {
      auto* sub =
          app.add_subcommand("default", "As info, then reset the servo to factory settings");
      auto yes = std::make_shared<bool>(false);
      sub->add_flag("--yes", *yes, "Do not ask first");
      return [&ctx, yes] { return Default(ctx, *yes); };
    }};

}  // namespace
}  // namespace servoprog::cli
