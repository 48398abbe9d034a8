// Runs the servoprog binary as a separate process: to completion with its
// output captured, or in the background (a simulator) until stopped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "support/Portable.h"

namespace servoprog::test {

// Starts `args` with stdin from /dev/null and stdout/stderr to the given files.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath,
                   const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid` at most `limit`; kills it when the limit passes.
inline int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int wstatus = 0;
  for (;;) {
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs the command to completion (at most `limit`) in `dir`, capturing its output.
inline ProcessResult RunProcess(const std::vector<std::string>& args,
                                const std::filesystem::path& dir,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  ProcessResult result;
  const auto out = dir / "run.out", err = dir / "run.err";
  pid_t pid = Spawn(args, out.string(), err.string());
  if (pid < 0) return result;
  result.status = WaitFor(pid, limit);
  result.out = Slurp(out);
  result.err = Slurp(err);
  return result;
}

// A background process, stopped with SIGTERM (then SIGKILL) when destroyed.
class Background {
 public:
  Background(const std::vector<std::string>& args, const std::filesystem::path& dir,
             const std::string& name)
      : out_(dir / (name + ".out")), err_(dir / (name + ".err")) {
    pid_ = Spawn(args, out_.string(), err_.string());
  }
  ~Background() { Stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool Started() const { return pid_ > 0; }
  // Sends SIGTERM and returns the exit status (-1 when it had to be killed).
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    status_ = WaitFor(pid_, std::chrono::seconds(10));
    pid_ = -1;
    return status_;
  }
  std::string Err() const { return Slurp(err_); }

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// `servoprog simulate` serving the virtual adapter on a Unix socket in
// `dir`, with `options` added; stopped when destroyed.
class Simulator {
 public:
  Simulator(const std::filesystem::path& dir, const std::vector<std::string>& options = {})
      : socket_((dir / "adapter.sock").string()), process_(Args(socket_, options), dir, "sim") {
    listening_ = WaitForPath(socket_);
  }
  // The socket exists: the simulator listens.
  bool Listening() const { return listening_; }
  // The --device URI of the simulated adapter.
  std::string Device() const { return "unix:" + socket_; }
  std::string Err() const { return process_.Err(); }

 private:
  static std::vector<std::string> Args(const std::string& socket,
                                       const std::vector<std::string>& options) {
    std::vector<std::string> args = {SERVOPROG_BIN, "simulate", "--listen", "unix:" + socket};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  std::string socket_;
  Background process_;
  bool listening_ = false;
};

// A report socket address in `dir` for a test that needs one but no server
// behind it: a Unix-domain socket there.
inline std::string SocketUriIn(const std::filesystem::path& dir, const std::string& name) {
  return "unix:" + (dir / name).string();
}

// Whether a test may run a command on a terminal through /bin/sh and script(1).
inline bool ShellAndTerminalAvailable() {
  return true;
}

}  // namespace servoprog::test
