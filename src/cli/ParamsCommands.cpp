// `params show` and `params set`: parameter files decoded and edited offline,
// through the same controls, rules and codec as the window.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/ParamJson.h"
#include "common/SafeFile.h"
#include "params/ParamFile.h"
#include "params/ParamNames.h"

namespace servoprog::cli {
namespace {

// Filled by CLI11; `kind` is required and checked by KindOf, and `raw` applies only to the text
// lines, not to --json.
struct ShowOptions {
  std::string file;
  std::string kind;
  bool json = false;
  bool raw = false;
};

// `settings` holds the NAME=VALUE arguments in command-line order, and Set applies them in that
// order.
struct SetOptions {
  std::string in;
  std::string out;
  std::string kind;
  std::vector<std::string> settings;
};

// Only type3 and type4 are accepted; a name that is unknown or parses to any other kind is a usage
// error that quotes the text given.
TServoKind KindOf(const std::string& text) {
  auto kind = ParseKindName(text);
  if (!kind || (*kind != skType3 && *kind != skType4))
    throw UsageError("--kind: expected type3 or type4, got '" + text + "'");
  return *kind;
}

int Show(const ShowOptions& options) {
  TServoKind kind = KindOf(options.kind);
  ParamPages pages;
  ParamBlock image{};
  // Any failure to open or decode the file counts as bad input, reported as a usage error.
  if (FileResult result = OpenParamFile(options.file, image, pages, kind); !result)
    throw UsageError(result.error);

  if (options.json) {
    nlohmann::ordered_json document;
    document["kind"] = KindName(kind);
    // Both forms go into the document: "parameters" holds the raw values, "shown" the window's
    // texts under the same names.
    document["parameters"] = ParametersJson(pages, kind);
    document["shown"] = ShownJson(pages, kind);
    std::cout << document.dump(2) << "\n";
  } else {
    PrintParameterLines(std::cout, pages, kind, options.raw);
  }
  std::cout.flush();
  return EXIT_OK;
}

int Set(const SetOptions& options) {
  TServoKind kind = KindOf(options.kind);
  // The output path is checked before IN is read, so an unwritable OUT fails before any work is
  // done.
  if (FileResult checked = CheckOutputPath(options.out); !checked) throw UsageError(checked.error);
  InstallInterruptCleanup();
  ParamPages pages;
  ParamBlock image{};
  if (FileResult result = OpenParamFile(options.in, image, pages, kind); !result)
    throw UsageError(result.error);

  // Every setting is checked and applied before anything is written, so a
  // bad one leaves OUT untouched.
  for (const std::string& setting : options.settings) {
    // An argument that cannot be split into a name and a value is refused with the whole argument
    // quoted.
    auto split = SplitSetting(setting);
    if (!split) throw UsageError("expected NAME=VALUE, got '" + setting + "'");
    std::string moved;
    // Settings apply in order to the same pages, so a later setting of a name overrides an earlier
    // one; any message ApplySetting leaves in `moved` goes to standard error.
    if (auto error = ApplySetting(pages, kind, split->first, split->second, &moved))
      throw UsageError(*error);
    if (!moved.empty()) std::cerr << moved << "\n";
  }

  // An output name that cannot be a file (empty, or naming a directory, FIFO,
  // device or socket) is bad usage; a save that fails otherwise is a failure.
  if (FileResult result = SaveParamFile(options.out, image, pages, kind); !result) {
    // Only an empty name or a path that is not a regular file is a usage error; any other save
    // failure is thrown as a runtime error.
    if (result.fault == ffNoName || result.fault == ffNotRegular) throw UsageError(result.error);
    throw std::runtime_error(result.error);
  }
  return EXIT_OK;
}

// This registrar does not use the context; the options live in shared_ptrs captured by the
// returned action.
const CommandRegistrar reg{
    70, [](CLI::App& app, Context&) -> Action {
      auto* params = app.add_subcommand("params", "Parameter files (.svo), offline");
      params->require_subcommand(1);

      auto showOptions = std::make_shared<ShowOptions>();
      auto* show =
          params->add_subcommand("show", "Decode a parameter file and print its parameters");
      show->add_option("FILE", showOptions->file, "Parameter file")->required();
      show->add_option("--kind", showOptions->kind, "Servo kind: type3 or type4")->required();
      show->add_flag("--json", showOptions->json, "Print a JSON document");
      show->add_flag("--raw", showOptions->raw,
                     "Print track-bar positions and raw numbers instead of the window's texts");

      auto setOptions = std::make_shared<SetOptions>();
      auto* set = params->add_subcommand(
          "set", "Open IN, apply NAME=VALUE settings through the editing rules, save as OUT");
      set->add_option("IN", setOptions->in, "Parameter file to start from")->required();
      set->add_option("OUT", setOptions->out, "Parameter file to write")->required();
      set->add_option("--kind", setOptions->kind, "Servo kind: type3 or type4")->required();
      set->add_option("SETTINGS", setOptions->settings,
                      "NAME=VALUE, applied in the order given; values raw or as the window "
                      "shows them (78.4%, 1.5s, high)")
          ->required();

      // Dispatches to the parsed subcommand; require_subcommand(1) means EXIT_USAGE is only a
      // fallback.
      return [show, set, showOptions, setOptions]() {
        if (show->parsed()) return Show(*showOptions);
        if (set->parsed()) return Set(*setOptions);
        return EXIT_USAGE;
      };
    }};

}  // namespace
}  // namespace servoprog::cli
