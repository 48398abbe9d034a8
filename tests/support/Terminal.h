// Runs the servoprog binary on a pseudo-terminal of its own, as a user at a
// terminal would: its standard input, output and error are the terminal, so
// it asks its questions, and the test reads them and types the answers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace servoprog::test {

class TerminalProcess {
 public:
  explicit TerminalProcess(const std::vector<std::string>& args) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* terminal = ptsname(master_);
    if (terminal == nullptr) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, terminal, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TerminalProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  bool Started() const { return pid_ > 0; }

  // Reads what the program shows until `text` appears (true), or the
  // program closes the terminal or `limit` passes (false).
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  // Types `text` at the terminal ("n\n": the letter and Return).
  void Type(const std::string& text) {
    (void)!write(master_, text.data(), text.size());
  }

  // Reads the rest until the program ends; its exit status, or -1 when it
  // was killed at `limit`.
  int Finish(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (!ReadSome(static_cast<int>(std::min<long long>(left.count(), 100)))) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
          pid_ = -1;
          while (ReadSome(0)) {
          }
          return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
      }
    }
    return -1;
  }

  // Everything shown so far, the terminal's carriage returns left out.
  const std::string& Output() const { return output_; }

 private:
  // Reads what is there within `waitMs`; false when nothing came.
  bool ReadSome(int waitMs) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, waitMs) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    // EIO: every descriptor of the terminal's other side is closed.
    if (got <= 0) return false;
    for (ssize_t i = 0; i < got; ++i)
      if (buffer[i] != '\r') output_ += buffer[i];
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

}  // namespace servoprog::test
