// `diff`: what differs between two parameter files, by parameter name.
#include <iostream>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "cli/ParamJson.h"
#include "params/ParamDiff.h"
#include "params/ParamFile.h"

namespace servoprog::cli {
namespace {

// CLI11 fills these fields during parsing, and the shared_ptr keeps them alive until the action
// runs.
struct DiffOptions {
  std::string from;
  std::string to;
  std::string kind;
  bool json = false;
};

ParamBlock LoadBlock(const std::string& path) {
  // The pages that OpenParamFile fills are not used, and skNone is passed as the kind for both
  // files.
  ParamPages unused;
  ParamBlock block{};
  // A file that fails to open ends the command with its error text as a UsageError, exit status 2.
  if (FileResult opened = OpenParamFile(path, block, unused, skNone); !opened)
    throw UsageError(opened.error);
  return block;
}

int Diff(const DiffOptions& options) {
  const auto kind = ParseKindName(options.kind);
  // Both an unknown name and a known kind other than type3 or type4 are rejected before either
  // file is read.
  if (!kind || (*kind != skType3 && *kind != skType4))
    throw UsageError("--kind: expected type3 or type4, got '" + options.kind + "'");
  // Changes are reported from A to B, compared by parameter name under the chosen kind.
  const auto changes = DiffBlocks(LoadBlock(options.from), LoadBlock(options.to), *kind);
  PrintChanges(changes, options.json);
  // The exit status is 0 whether or not the files differ.
  return EXIT_OK;
}

const CommandRegistrar reg{
    72, [](CLI::App& app, Context&) -> Action {
      auto options = std::make_shared<DiffOptions>();
      auto* sub = app.add_subcommand(
          "diff", "Print the parameters that differ between two parameter files, by name");
      sub->add_option("A", options->from, "Parameter file (.svo) of the old values")->required();
      sub->add_option("B", options->to, "Parameter file (.svo) of the new values")->required();
      sub->add_option("--kind", options->kind, "Servo kind: type3 or type4")->required();
      sub->add_flag("--json", options->json, "Print a JSON document");
      return [options] { return Diff(*options); };
    }};

}  // namespace
}  // namespace servoprog::cli
