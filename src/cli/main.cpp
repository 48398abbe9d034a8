// servoprog: the command line over the core library.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "cli/Cli.h"
#include "common/Console.h"
#include "common/Signals.h"
#include "firmware/XAes.h"
#include "params/ParamNames.h"

namespace servoprog::cli {
namespace {

// One pending command: its sort key and the callback that adds its subcommand to the app and
// returns the action to run.
struct Entry {
  int order;
  Registration registration;
};

// Held in a function-local static so that registrars constructed during static initialization in
// any translation unit find the vector already built, whatever the initialization order.
std::vector<Entry>& Registry() {
  static std::vector<Entry> registry;
  return registry;
}

}  // namespace

// Only records the registration; main sorts them all and calls each one after the global options
// are set up.
CommandRegistrar::CommandRegistrar(int order, Registration registration) {
  Registry().push_back({order, std::move(registration)});
}

namespace {

// The option text wins over the environment variable; an unset or empty variable gives `fallback`.
// A bad value fails with the name of whichever source supplied it, e.g. "SERVOPROG_KEY_BYTE:
// expected one byte…" when only the variable was set.
std::uint8_t Setting(const std::string& option, const char* optionName, const char* envName,
                     std::uint8_t fallback) {
  std::string text = option;
  const char* source = optionName;
  if (text.empty()) {
    const char* env = std::getenv(envName);
    if (env == nullptr || *env == '\0') return fallback;
    text = env;
    source = envName;
  }
  auto value = ParseHexByte(text);
  if (!value)
    throw UsageError(std::string(source) + ": expected one byte as two hexadecimal digits");
  return *value;
}

}  // namespace

std::uint8_t Context::KeyByte() const {
  return Setting(keyByteText, "--key-byte", "SERVOPROG_KEY_BYTE", PACKAGE_KEY_BYTE);
}

std::uint8_t Context::CheckByte() const {
  return Setting(checkByteText, "--check-byte", "SERVOPROG_CHECK_BYTE", CONTAINER_CHECK_BYTE);
}

std::vector<std::string> Context::DeviceUris() const {
  // Without any --device the adapter is looked for over HID alone.
  if (devices.empty()) return {"hid"};
  return devices;
}

void ConsoleView::LogMessage(const std::string& text) {
  // The hook runs before each line is written.
  if (beforeLine) beforeLine();
  std::FILE* out = logToStderr_ ? stderr : stdout;
  std::fputs(text.c_str(), out);
  std::fputc('\n', out);
  // Flushed per line so log lines and messages on stderr reach the terminal in the order they were
  // made.
  std::fflush(out);
}

void ConsoleView::ShowMessageBox(const std::string& title, const std::string& text) {
  // Pending standard output goes out first, so the message appears after it.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace servoprog::cli

namespace {

// After a parse error with no command recognised: the command the first word
// that is none was likely meant to be.
void SuggestCommand(const CLI::App& app, int argc, char** argv) {
  // The no-argument call lists the subcommands that were parsed; when one was, the error lies
  // elsewhere and no suggestion is made.
  if (!app.get_subcommands().empty()) return;
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands({})) commands.push_back(sub->get_name());
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Option words are skipped, and at most one suggestion is printed: the first word that
    // ClosestName matches.
    if (word.empty() || word[0] == '-') continue;
    if (auto close = servoprog::ClosestName(word, commands)) {
      std::cerr << "servoprog: unknown command '" << word << "' (did you mean '" << *close
                << "'?)\n";
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace servoprog::cli;
  // First of all: from here on an interrupt removes the temporary files of
  // every output being written, history entries included, in every command.
  servoprog::InstallInterruptHandling();
  servoprog::PrepareConsole();
  CLI::App app{"servoprog: program RC servos through a USB HID programming adapter", "servoprog"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Show the help of every command");
  // The global options are also taken after the command name
  // ("servoprog info --wait-ms 500"); every subcommand inherits this.
  app.fallthrough();

  Context ctx;
  app.add_option("--device", ctx.devices,
                 "Adapter source: hid (default), sim, unix:PATH, tcp:HOST:PORT; repeatable");
  app.add_option("--timeout-ms", ctx.timeoutMs, "Reply time-out of every read, in ms")
      ->check(CLI::Range(1, 600000));
  app.add_option("--wait-ms", ctx.waitMs, "How long to wait for an adapter and servo, in ms")
      ->check(CLI::Range(0, 3600000));
  app.add_flag("--trace", ctx.trace, "Print every report sent and received in hex on stderr");
  app.add_option("--key-byte", ctx.keyByteText, "Fill byte of the package key (HH)");
  app.add_option("--check-byte", ctx.checkByteText, "Container check byte (HH)");
  app.set_version_flag("--version", std::string("servoprog ") + SERVOPROG_VERSION);

  auto& registry = Registry();
  // Stable, so commands with equal order keep the order in which they registered.
  std::stable_sort(registry.begin(), registry.end(),
                   [](const Entry& a, const Entry& b) { return a.order < b.order; });
  std::vector<std::pair<CLI::App*, Action>> actions;
  for (auto& entry : registry) {
    // A registration is expected to add one subcommand; growth in the count shows it did, and the
    // newest subcommand is paired with the returned action. A registration that adds none has its
    // action dropped.
    std::size_t before = app.get_subcommands({}).size();
    Action action = entry.registration(app, ctx);
    auto subs = app.get_subcommands({});
    if (subs.size() > before) actions.emplace_back(subs.back(), std::move(action));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version requests end with the code app.exit gives them, without running any
    // command.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    SuggestCommand(app, argc, argv);
    return EXIT_USAGE;
  }

  // The environment is read only when --trace was not given; an empty value or "0" leaves tracing
  // off, anything else (e.g. "1") turns it on.
  if (!ctx.trace) {
    const char* env = std::getenv("SERVOPROG_TRACE");
    ctx.trace = env != nullptr && *env != '\0' && std::string(env) != "0";
  }

  // Stays EXIT_USAGE when no parsed subcommand has an action.
  int status = EXIT_USAGE;
  try {
    // Only the first parsed subcommand's action runs.
    for (auto& [sub, action] : actions)
      if (sub->parsed()) {
        status = action();
        break;
      }
  } catch (const UsageError& e) {
    std::fflush(stdout);
    std::cerr << "servoprog: " << e.what() << "\n";
    status = EXIT_USAGE;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::cerr << "servoprog: Error: " << e.what() << "\n";
    status = EXIT_FAILED;
  }
  // A command that took an interrupt at its next event and left the device
  // as its failure exit says ends as the interrupt would have.
  if (const int number = servoprog::InterruptSignal()) servoprog::EndByInterrupt(number);
  return status;
}
