// `history list`, `history show ID` and `history restore ID`: the blocks the
// servo commands kept of every servo they read, looked at and written back.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <variant>

#include "cli/Cli.h"
#include "cli/ParamJson.h"
#include "cli/ServoCommands.h"
#include "common/SafeFile.h"
#include "params/ParamDiff.h"
#include "params/ParamFile.h"
#include "session/History.h"

namespace servoprog::cli {
namespace {

// Options for `show` and `restore`, each with its own instance bound to CLI11 flags; `yes` and
// `dryRun` are read only by Restore, `output` only by Show.
struct HistoryOptions {
  std::string id;
  bool json = false;
  bool yes = false;
  bool dryRun = false;
  std::optional<std::string> output;
};

// Printed after the text listing, and as "note" in the JSON document, whether or not any servos
// are listed.
constexpr const char* SHARED_NOTE =
    "Servos of one kind with the same name and production date share one history: their "
    "settings hold no serial number to tell them apart.";

// The name is converted from Latin-1 to UTF-8 because nlohmann JSON strings must be valid UTF-8.
// Show merges this object into its own document and then overwrites "firmware" with the entry's.
nlohmann::ordered_json ServoDocument(const ServoInfo& servo) {
  nlohmann::ordered_json doc;
  doc["kind"] = KindName(servo.Kind);
  doc["firmware"] = servo.Firmware;
  doc["name"] = Latin1ToUtf8(servo.Name);
  doc["production_date"] = servo.Date;
  return doc;
}

// The history's own trouble: warnings on standard error; a folder that
// could not be read is an error.
void PrintWarnings(const std::vector<std::string>& warnings) {
  // Flushing standard output first keeps the warnings after anything already printed when both
  // streams share a terminal.
  std::fflush(stdout);
  for (const auto& warning : warnings)
    std::fprintf(stderr, "Warning: history: %s\n", warning.c_str());
  std::fflush(stderr);
}

// Returns the status instead of throwing, so an unreadable folder exits EXIT_FAILED, not with a
// usage error.
int Unreadable(const std::string& problem) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error: the history of servo settings cannot be read: %s\n",
               problem.c_str());
  std::fflush(stderr);
  return EXIT_FAILED;
}

int List(bool json) {
  const History history;
  const HistoryListing listing = history.List();
  PrintWarnings(listing.Warnings);
  // Warnings are printed before this check, so they still appear when the folder itself cannot be
  // read.
  if (!listing.Problem.empty()) return Unreadable(listing.Problem);
  const auto& servos = listing.Servos;
  if (json) {
    nlohmann::ordered_json document;
    document["folder"] = history.Root().string();
    document["note"] = SHARED_NOTE;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& servo : servos) {
      nlohmann::ordered_json item = ServoDocument(servo.Servo);
      nlohmann::ordered_json entries = nlohmann::ordered_json::array();
      // Indexed because HistoryChangedNames compares entry `i` with the one before it in the same
      // servo.
      for (std::size_t i = 0; i < servo.Entries.size(); ++i) {
        const HistoryEntry& each = servo.Entries[i];
        nlohmann::ordered_json entry;
        entry["id"] = each.Id;
        entry["time"] = HistoryTimeText(each.Time);
        entry["firmware"] = each.Firmware;
        if (!each.Was.empty()) entry["was"] = each.Was;
        // A damaged entry reports its problem and no "changed" list, because nothing can be
        // compared.
        if (!each.Problem.empty()) {
          entry["problem"] = each.Problem;
        } else if (auto changed = HistoryChangedNames(servo, i)) {
          // The first entry kept has nothing before it to differ from.
          entry["changed"] = *changed;
        }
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
      std::cout << KindName(servo.Servo.Kind) << " servo \"" << PrintableLatin1(servo.Servo.Name)
                << "\", made " << servo.Servo.Date << "\n";
      for (std::size_t i = 0; i < servo.Entries.size(); ++i) {
        const HistoryEntry& each = servo.Entries[i];
        std::string what;
        if (!each.Problem.empty()) {
          what = "damaged: " + each.Problem;
        } else if (auto changed = HistoryChangedNames(servo, i)) {
          // Joins the names with ", ": {"gain", "deadband"} gives "gain, deadband"; an empty list
          // leaves `what` empty.
          for (const auto& name : *changed) what += (what.empty() ? "" : ", ") + name;
        } else {
          what = "first kept";
        }
        std::cout << "  " << each.Id << "  " << HistoryTimeText(each.Time) << "  firmware "
                  << (each.Firmware.empty() ? "unknown" : PrintableLatin1(each.Firmware)) << "  "
                  << what;
        if (!each.Was.empty()) std::cout << "  (was " << each.Was << ")";
        std::cout << "\n";
      }
    }
    std::cout << SHARED_NOTE << "\n";
  }
  std::cout.flush();
  return EXIT_OK;
}

// The sound entry with this id; the exit status with its message otherwise.
std::variant<History::Found, int> FindEntry(const History& history, const std::string& id) {
  // Three outcomes: an unreadable folder yields EXIT_FAILED through the variant, a problem with
  // the id is a usage error, and no match is a usage error that names the folder.
  History::Lookup lookup = history.Find(id);
  if (lookup.Unreadable) return Unreadable(lookup.Problem);
  if (!lookup.Problem.empty()) throw UsageError("history: " + lookup.Problem);
  if (!lookup.Match)
    throw UsageError("history: no entry " + id + " in " + history.Root().string() +
                     " (see `servoprog history list`)");
  return std::move(*lookup.Match);
}

int Show(const HistoryOptions& options) {
  // The output path is checked before the history is read, so a bad -o is refused before any
  // lookup.
  if (options.output)
    if (FileResult checked = CheckOutputPath(*options.output); !checked)
      throw UsageError(checked.error);
  const History history;
  auto looked = FindEntry(history, options.id);
  if (const int* status = std::get_if<int>(&looked)) return *status;
  const auto& found = std::get<History::Found>(looked);
  const ServoInfo& servo = found.Servo.Servo;
  ParamPages pages;
  ParamBlock block = found.Entry.Block;
  // The block is decoded for the servo's kind; the same pages then feed the file, the JSON and the
  // text.
  pages.Show(block, servo.Kind);
  if (options.output) {
    InstallInterruptCleanup();
    if (FileResult saved = SaveParamFile(*options.output, block, pages, skNone); !saved) {
      // An output that cannot be a regular file is bad usage; any other save failure is a runtime
      // error.
      if (saved.fault == ffNoName || saved.fault == ffNotRegular) throw UsageError(saved.error);
      throw std::runtime_error(saved.error);
    }
  }
  if (options.json) {
    nlohmann::ordered_json document;
    document["id"] = found.Entry.Id;
    if (!found.Entry.Was.empty()) document["was"] = found.Entry.Was;
    document["time"] = HistoryTimeText(found.Entry.Time);
    // update() adds kind, firmware, name and production_date; the next line overwrites firmware
    // with the entry's own.
    document.update(ServoDocument(servo));
    document["firmware"] = found.Entry.Firmware;
    document["parameters"] = ParametersJson(pages, servo.Kind);
    std::cout << document.dump(2) << "\n";
  } else {
    std::cout << "id = " << found.Entry.Id << "\n";
    if (!found.Entry.Was.empty()) std::cout << "was = " << found.Entry.Was << "\n";
    std::cout << "time = " << HistoryTimeText(found.Entry.Time) << "\n"
              << "kind = " << KindName(servo.Kind) << "\n"
              << "firmware = " << PrintableLatin1(found.Entry.Firmware) << "\n"
              << "name = " << PrintableLatin1(servo.Name) << "\n"
              << "production_date = " << servo.Date << "\n";
    // raw=true prints the numbers and positions that ParametersJson uses, not the window's texts.
    PrintParameterLines(std::cout, pages, servo.Kind, /*raw=*/true);
  }
  std::cout.flush();
  return EXIT_OK;
}

// Two uppercase hex digits, so 10 gives "0x0A"; eight bytes hold the four characters and the
// terminating null.
std::string ByteText(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// What the restore will do to the servo, on standard error before it asks:
// the servo details that differ, the parameters that change, and the bytes
// of the entry that will not reach the servo as they are (the controls do
// not carry them, or derive them otherwise).
void PrintRestorePreview(const HistoryEntry& entry, const WriteOutcome& preview) {
  // Built whole, then written to standard error in one call after standard output is flushed.
  std::ostringstream text;
  const ServoInfo& now = preview.Servo;
  // The firmware note appears only when the entry recorded a firmware that differs from the
  // servo's.
  if (!entry.Firmware.empty() && entry.Firmware != now.Firmware)
    text << "The entry was read from firmware " << PrintableLatin1(entry.Firmware)
         << "; the servo runs " << PrintableLatin1(now.Firmware) << ".\n";
  if (preview.Changes.empty()) {
    text << "The servo already holds the entry's settings.\n";
  } else {
    text << "The restore changes:\n";
    std::ostringstream lines;
    PrintChangeLines(lines, preview.Changes);
    // Each line from PrintChangeLines is indented by two spaces under its heading.
    std::istringstream each(lines.str());
    for (std::string line; std::getline(each, line);) text << "  " << line << "\n";
  }
  // All notes land on one line: offsets 3 and 7 give "  byte 3: entry 0x0A, servo 0x0B, byte 7:
  // entry ...".
  auto list = [](const std::vector<ByteNote>& notes) {
    std::string items;
    for (const ByteNote& note : notes)
      items += (items.empty() ? "  " : ", ") +
               ("byte " + std::to_string(note.Offset) + ": entry " + ByteText(note.Source) +
                ", servo " + ByteText(note.Sent));
    return items;
  };
  if (!preview.NotCarried.empty())
    text << "Not restored, the controls do not carry them (the servo keeps its own):\n"
         << list(preview.NotCarried) << "\n";
  if (!preview.Derived.empty())
    text << "Written as the controls encode them, not as the entry holds them:\n"
         << list(preview.Derived) << "\n";
  std::fflush(stdout);
  std::fputs(text.str().c_str(), stderr);
  std::fflush(stderr);
}

int Restore(const Context& ctx, const HistoryOptions& options) {
  const History history;
  auto looked = FindEntry(history, options.id);
  if (const int* status = std::get_if<int>(&looked)) return *status;
  // The option checks below run after the lookup, so an unknown ID is reported before a flag
  // mismatch.
  const auto found = std::get<History::Found>(std::move(looked));
  if (options.json && !options.dryRun)
    throw UsageError("history restore: --json goes with --dry-run");
  // Without --yes or --dry-run, Confirm must ask a question; with standard input not a terminal,
  // the restore is refused as usage.
  if (!options.yes && !options.dryRun && !isatty(STDIN_FILENO))
    throw UsageError("history restore: not on a terminal; pass --yes to write the block back");
  WriteRequest request;
  // The block itself, not its file: the read after "Servo plug-in!" may
  // drop the oldest entry before the write.
  request.block = found.Entry.Block;
  request.blockKind = found.Servo.Servo.Kind;
  request.blockName = "entry " + options.id;
  request.usagePrefix = "history restore: ";
  request.dryRun = options.dryRun;
  request.json = options.json;
  request.readBack = true;
  // Local copies that the lambdas capture by reference; they stay alive because WriteServo is
  // called and returns within this function.
  const ServoInfo kept = found.Servo.Servo;
  const HistoryEntry entry = found.Entry;
  request.showPreview = [&entry](const WriteOutcome& preview) {
    PrintRestorePreview(entry, preview);
  };
  // Prints the same preview, then returns EXIT_OK to go on or EXIT_FAILED to cancel; with --yes it
  // goes on without asking.
  request.confirm = [&kept, &entry, &options](const WriteOutcome& preview) {
    PrintRestorePreview(entry, preview);
    if (options.yes) return EXIT_OK;
    const ServoInfo& now = preview.Servo;
    std::string question = "Write the settings kept at " + HistoryTimeText(entry.Time) + " of \"" +
                           PrintableLatin1(kept.Name) + "\" to the servo \"" +
                           PrintableLatin1(now.Name) + "\"";
    // Name and production date are what a shared history keys on, so any difference marks the
    // servo as another one.
    if (now.Name != kept.Name || now.Date != kept.Date) question += " (another servo)";
    if (Confirm(question + "?")) return EXIT_OK;
    std::fprintf(stderr, "Cancelled; the servo was not changed.\n");
    return EXIT_FAILED;
  };
  return WriteServo(ctx, request);
}

// The parsed values live in shared_ptrs captured by the returned action, so the bound variables
// outlive this setup lambda.
const CommandRegistrar reg{
    25, [](CLI::App& app, Context& ctx) -> Action {
      auto* history = app.add_subcommand(
          "history", "The settings read from each servo, kept in the user's data folder");
      // Exactly one of list, show or restore must follow `history`.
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
      restore->add_flag("--dry-run", restoreOptions->dryRun,
                        "Read the servo and print what the restore would change; write nothing");
      restore->add_flag("--json", restoreOptions->json,
                        "With --dry-run: print the changes as a JSON document");

      // Runs the subcommand that CLI11 parsed; EXIT_USAGE covers the case in which none was.
      return [&ctx, list, show, restore, listJson, showOptions, restoreOptions]() {
        if (list->parsed()) return List(*listJson);
        if (show->parsed()) return Show(*showOptions);
        if (restore->parsed()) return Restore(ctx, *restoreOptions);
        return EXIT_USAGE;
      };
    }};

}  // namespace
}  // namespace servoprog::cli
