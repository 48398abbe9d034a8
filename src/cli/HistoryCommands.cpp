// `history list`, `history show ID` and `history restore ID`: the blocks the
// servo commands kept of every servo they read, looked at and written back.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "cli/ParamJson.h"
#include "cli/ServoCommands.h"
#include "common/SafeFile.h"
#include "params/ParamDiff.h"
#include "params/ParamFile.h"
#include "session/History.h"

namespace servoprog::cli {
namespace {

struct HistoryOptions {
  std::string id;
  bool json = false;
  bool yes = false;
  std::optional<std::string> output;
};

// What changed from the entry before, by parameter name ("byte N" for a byte
// outside them).
std::vector<std::string> ChangedNames(const HistoryServo& servo, std::size_t index) {
  std::vector<std::string> names;
  for (const auto& change :
       DiffBlocks(servo.Entries[index - 1].Block, servo.Entries[index].Block, servo.Servo.Kind))
    names.push_back(change.Name);
  return names;
}

nlohmann::ordered_json ServoDocument(const ServoInfo& servo) {
  nlohmann::ordered_json doc;
  doc["kind"] = KindName(servo.Kind);
  doc["firmware"] = servo.Firmware;
  doc["name"] = Latin1ToUtf8(servo.Name);
  doc["production_date"] = servo.Date;
  return doc;
}

std::string ServoLine(const ServoInfo& servo) {
  return KindName(servo.Kind) + " servo \"" + PrintableLatin1(servo.Name) + "\", made " +
         servo.Date + ", firmware " + servo.Firmware;
}

int List(bool json) {
  const History history;
  const auto servos = history.Servos();
  if (json) {
    nlohmann::ordered_json document;
    document["folder"] = history.Root().string();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& servo : servos) {
      nlohmann::ordered_json item = ServoDocument(servo.Servo);
      nlohmann::ordered_json entries = nlohmann::ordered_json::array();
      for (std::size_t i = 0; i < servo.Entries.size(); ++i) {
        nlohmann::ordered_json entry;
        entry["id"] = servo.Entries[i].Id;
        entry["time"] = HistoryTimeText(servo.Entries[i].Time);
        // The first entry kept has nothing before it to differ from.
        if (i > 0) entry["changed"] = ChangedNames(servo, i);
        entries.push_back(std::move(entry));
      }
      item["entries"] = std::move(entries);
      list.push_back(std::move(item));
    }
    document["servos"] = std::move(list);
    std::cout << document.dump(2) << "\n";
  } else if (servos.empty()) {
    std::cout << "No servo settings kept yet in " << history.Root().string() << "\n";
  } else {
    for (const auto& servo : servos) {
      std::cout << ServoLine(servo.Servo) << "\n";
      for (std::size_t i = 0; i < servo.Entries.size(); ++i) {
        std::string changed = "first kept";
        if (i > 0) {
          changed.clear();
          for (const auto& name : ChangedNames(servo, i))
            changed += (changed.empty() ? "" : ", ") + name;
        }
        std::cout << "  " << servo.Entries[i].Id << "  " << HistoryTimeText(servo.Entries[i].Time)
                  << "  " << changed << "\n";
      }
    }
  }
  std::cout.flush();
  return EXIT_OK;
}

History::Found FindOrThrow(const History& history, const std::string& id) {
  auto found = history.Find(id);
  if (!found)
    throw UsageError("history: no entry " + id + " in " + history.Root().string() +
                     " (see `servoprog history list`)");
  return std::move(*found);
}

int Show(const HistoryOptions& options) {
  const History history;
  const auto found = FindOrThrow(history, options.id);
  const ServoInfo& servo = found.Servo.Servo;
  ParamPages pages;
  ParamBlock block = found.Entry.Block;
  if (servo.Kind == skType3)
    pages.ShowParameters(block);
  else if (servo.Kind == skType4)
    pages.ShowParametersType4(block);
  if (options.output) {
    InstallInterruptCleanup();
    if (FileResult saved = SaveParamFile(*options.output, block, pages, skNone); !saved) {
      if (saved.fault == ffNoName || saved.fault == ffNotRegular) throw UsageError(saved.error);
      throw std::runtime_error(saved.error);
    }
  }
  if (options.json) {
    nlohmann::ordered_json document;
    document["id"] = found.Entry.Id;
    document["time"] = HistoryTimeText(found.Entry.Time);
    document.update(ServoDocument(servo));
    document["parameters"] = ParametersJson(pages, servo.Kind);
    std::cout << document.dump(2) << "\n";
  } else {
    std::cout << "id = " << found.Entry.Id << "\n"
              << "time = " << HistoryTimeText(found.Entry.Time) << "\n"
              << "kind = " << KindName(servo.Kind) << "\n"
              << "firmware = " << servo.Firmware << "\n"
              << "name = " << PrintableLatin1(servo.Name) << "\n"
              << "production_date = " << servo.Date << "\n";
    PrintParameterLines(std::cout, pages, servo.Kind);
  }
  std::cout.flush();
  return EXIT_OK;
}

int Restore(const Context& ctx, const HistoryOptions& options) {
  const History history;
  const auto found = FindOrThrow(history, options.id);
  if (!options.yes && !isatty(STDIN_FILENO))
    throw UsageError("history restore: not on a terminal; pass --yes to write the block back");
  WriteRequest request;
  // The block itself, not its file: the read after "Servo plug-in!" may
  // drop the oldest entry before the write.
  request.block = found.Entry.Block;
  const ServoInfo kept = found.Servo.Servo;
  const std::string when = HistoryTimeText(found.Entry.Time);
  request.beforeWrite = [&kept, &options, &when](Session& session) {
    const ServoInfo now = session.Servo();
    // The block reaches the servo through the controls of its kind: a block
    // of another kind would be read in the wrong places.
    if (now.Kind != kept.Kind)
      throw UsageError("history restore: entry " + options.id + " was read from a " +
                       KindName(kept.Kind) + " servo; the servo plugged in is " +
                       KindName(now.Kind));
    if (options.yes) return EXIT_OK;
    std::string question = "Write the settings kept at " + when + " of \"" +
                           PrintableLatin1(kept.Name) + "\" to the servo \"" +
                           PrintableLatin1(now.Name) + "\"";
    if (now.Name != kept.Name || now.Date != kept.Date) question += " (another servo)";
    if (Confirm(question + "?")) return EXIT_OK;
    std::fprintf(stderr, "Cancelled; the servo was not changed.\n");
    return EXIT_FAILED;
  };
  return WriteServo(ctx, request);
}

const CommandRegistrar reg{
    25, [](CLI::App& app, Context& ctx) -> Action {
      auto* history = app.add_subcommand(
          "history", "The settings read from each servo, kept in the user's data folder");
      history->require_subcommand(1);

      auto listJson = std::make_shared<bool>(false);
      auto* list = history->add_subcommand(
          "list", "List the servos and their kept settings, with what changed each time");
      list->add_flag("--json", *listJson, "Print a JSON document");

      auto showOptions = std::make_shared<HistoryOptions>();
      auto* show = history->add_subcommand("show", "Print the settings of one entry");
      show->add_option("ID", showOptions->id, "Entry ID, as history list shows it")->required();
      show->add_flag("--json", showOptions->json, "Print a JSON document");
      show->add_option("-o,--output", showOptions->output, "Also save the block to this .svo file");

      auto restoreOptions = std::make_shared<HistoryOptions>();
      auto* restore = history->add_subcommand(
          "restore", "As write FILE, with the settings of one entry; asks first on a terminal");
      restore->add_option("ID", restoreOptions->id, "Entry ID, as history list shows it")
          ->required();
      restore->add_flag("--yes", restoreOptions->yes, "Do not ask first");

      return [&ctx, list, show, restore, listJson, showOptions, restoreOptions]() {
        if (list->parsed()) return List(*listJson);
        if (show->parsed()) return Show(*showOptions);
        if (restore->parsed()) return Restore(ctx, *restoreOptions);
        return EXIT_USAGE;
      };
    }};

}  // namespace
}  // namespace servoprog::cli
