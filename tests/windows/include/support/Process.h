// The Windows build's stand-in for tests/support/Process.h (the build puts
// this folder first on the include path there): the same helpers, through
// CreateProcessW. The simulator listens on a loopback TCP port, as Windows
// may offer no Unix-domain sockets; stopping it ends the process, as Windows
// has no terminate request a console program could be sent from here.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Portable.h"

namespace servoprog::test {

// One argument quoted as the C runtime splits a command line.
inline std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// A started process; empty when it could not start.
struct Spawned {
  HANDLE process = nullptr;
  explicit operator bool() const { return process != nullptr; }
};

inline HANDLE InheritableFile(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `args` with stdin from NUL and stdout/stderr to the given files.
inline Spawned Spawn(const std::vector<std::string>& args, const std::string& outPath,
                     const std::string& errPath) {
  std::wstring line;
  for (const auto& a : args) {
    if (!line.empty()) line += L' ';
    line += QuoteArgument(std::filesystem::path(a).wstring());
  }
  HANDLE in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION started{};
  Spawned result;
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &started)) {
    CloseHandle(started.hThread);
    result.process = started.hProcess;
  }
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return result;
}

// Waits for the process at most `limit`; ends it when the limit passes.
inline int WaitFor(Spawned& spawned, std::chrono::milliseconds limit) {
  if (!spawned) return -1;
  int status = -1;
  if (WaitForSingleObject(spawned.process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(spawned.process, &code)) status = static_cast<int>(code);
  } else {
    TerminateProcess(spawned.process, 1);
    WaitForSingleObject(spawned.process, INFINITE);
  }
  CloseHandle(spawned.process);
  spawned.process = nullptr;
  return status;
}

// Runs the command to completion (at most `limit`) in `dir`, capturing its output.
inline ProcessResult RunProcess(const std::vector<std::string>& args,
                                const std::filesystem::path& dir,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  ProcessResult result;
  const auto out = dir / "run.out", err = dir / "run.err";
  Spawned process = Spawn(args, out.string(), err.string());
  if (!process) return result;
  result.status = WaitFor(process, limit);
  result.out = Slurp(out);
  result.err = Slurp(err);
  return result;
}

// A background process, ended when destroyed.
class Background {
 public:
  Background(const std::vector<std::string>& args, const std::filesystem::path& dir,
             const std::string& name)
      : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
    process_ = Spawn(args, out_.string(), err_.string());
  }
  ~Background() { Stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool Started() const { return static_cast<bool>(process_); }
  // Ends the process; -1 (it was ended, not stopped), or its status when it
  // had already exited.
  int Stop() {
    if (!process_) return status_;
    if (WaitForSingleObject(process_.process, 0) == WAIT_OBJECT_0) {
      status_ = WaitFor(process_, std::chrono::milliseconds(0));
      return status_;
    }
    TerminateProcess(process_.process, 1);
    WaitFor(process_, std::chrono::seconds(10));
    status_ = -1;
    return status_;
  }
  bool Exited() const { return process_ && WaitForSingleObject(process_.process, 0) == WAIT_OBJECT_0; }
  std::string Err() const { return Slurp(err_); }

 private:
  std::filesystem::path out_, err_;
  Spawned process_;
  int status_ = -1;
};

// `servoprog simulate` serving the virtual adapter on a loopback TCP port
// picked at random (another one when it is taken), with `options` added;
// ended when destroyed.
class Simulator {
 public:
  Simulator(const std::filesystem::path& dir, const std::vector<std::string>& options = {}) {
    std::random_device random;
    for (int attempt = 0; attempt < 5 && !listening_; ++attempt) {
      port_ = 20000 + static_cast<int>(random() % 30000);
      process_ = std::make_unique<Background>(Args(options), dir, "sim");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < deadline && !process_->Exited()) {
        if (process_->Err().find("listening on") != std::string::npos) {
          listening_ = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  // The simulator listens.
  bool Listening() const { return listening_; }
  // The --device URI of the simulated adapter.
  std::string Device() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
  std::string Err() const { return process_ ? process_->Err() : std::string(); }

 private:
  std::vector<std::string> Args(const std::vector<std::string>& options) const {
    std::vector<std::string> args = {SERVOPROG_BIN, "simulate", "--listen", Device()};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  int port_ = 0;
  std::unique_ptr<Background> process_;
  bool listening_ = false;
};

// A report socket address for a test that needs one but no server behind it:
// Windows may offer no Unix-domain sockets, so a loopback port nobody serves
// (ports below 1024 are for system services).
inline std::string SocketUriIn(const std::filesystem::path& /*dir*/, const std::string& /*name*/) {
  return "tcp:127.0.0.1:1";
}

// Whether a test may run a command on a terminal through /bin/sh and
// script(1): not on Windows.
inline bool ShellAndTerminalAvailable() {
  return false;
}

// setenv for the tests that point the programs they start at a history
// folder of their own through XDG_DATA_HOME: Windows keeps the history under
// LOCALAPPDATA, which is set along with it.
inline int setenv(const char* name, const std::filesystem::path& value, int /*overwrite*/) {
  const std::string text = value.string();
  if (_putenv_s(name, text.c_str()) != 0) return -1;
  if (std::string(name) == "XDG_DATA_HOME" && _putenv_s("LOCALAPPDATA", text.c_str()) != 0)
    return -1;
  return 0;
}

}  // namespace servoprog::test
