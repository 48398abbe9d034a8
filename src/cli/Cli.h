// Shared plumbing of the servoprog command line: global options, the command
// registry, usage errors and the console view.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Text.h"
#include "session/View.h"

namespace servoprog::cli {

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;     // the operation failed; its "Error" line was printed
constexpr int EXIT_USAGE = 2;      // bad usage or a bad input file
constexpr int EXIT_NO_DEVICE = 3;  // no adapter, or no servo, within --wait-ms

// Thrown by a command for bad usage or a bad input file: message on standard error, exit 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Global options, shared by every command.
struct Context {
  std::vector<std::string> devices;  // --device URI, in order; empty means "hid"
  int timeoutMs = 1000;              // --timeout-ms: reply time-out of every read
  int waitMs = 5000;                 // --wait-ms: how long to wait for an adapter and servo
  bool trace = false;                // --trace: every report in hex on standard error
  std::string keyByteText;           // --key-byte HH (else SERVOPROG_KEY_BYTE, else default)
  std::string checkByteText;         // --check-byte HH (else SERVOPROG_CHECK_BYTE, else default)

  std::vector<std::string> DeviceUris() const;
  // The package key's fill byte and the container check byte, from option, environment or
  // the compiled-in default. A malformed value throws UsageError.
  std::uint8_t KeyByte() const;
  std::uint8_t CheckByte() const;
};

// A command adds its subcommand to the application and returns the action to run
// when that subcommand was chosen. The action returns the exit status.
using Action = std::function<int()>;
using Registration = std::function<Action(CLI::App& app, Context& ctx)>;

// Registers a command at static-initialisation time; `order` sorts the help listing.
struct CommandRegistrar {
  CommandRegistrar(int order, Registration registration);
};


// Writes status-log lines to a stream, one per line, flushed; message boxes to standard error.
// Everything else a window would show has no place on a console.
class ConsoleView : public NullView {
 public:
  // logToStderr: with --json, standard output holds only the JSON document.
  explicit ConsoleView(bool logToStderr = false) : logToStderr_(logToStderr) {}
  void LogMessage(const std::string& text) override;
  // Called before each status-log line is written (a progress bar clears its line).
  std::function<void()> beforeLine;
  void ShowMessageBox(const std::string& title, const std::string& text) override;

 private:
  bool logToStderr_;
};

}  // namespace servoprog::cli
