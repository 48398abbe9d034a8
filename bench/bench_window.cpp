// Start-up of the window: the time from starting servoprog-gui --demo to its
// first painted frame, and its resident memory then, against a bare Qt
// Widgets window started the same way in the same run (both on the
// offscreen platform, alternating, median of the runs).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// environ is passed to each child as its environment, so the two variables main sets reach every
// window started here.
extern char** environ;

namespace {

// Both fields start at -1, so any path that returns before the "painted" line leaves ms negative,
// and main rejects that run.
struct Start {
  double ms = -1;
  long rssKb = -1;
};

// Starts `args` and times it until its "painted" line arrives.
Start TimeToFirstPaint(const std::vector<std::string>& args) {
  // The child's standard output is the pipe's write end and its standard error goes to /dev/null,
  // so only its own lines arrive on the read end.
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The clock starts before posix_spawn, so the time includes creating the process as well as Qt
  // start-up.
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the write end, so read returns 0 once the child exits or closes
  // its output, which ends the loop even without a "painted" line.
  close(pipeFds[1]);
  Start start;
  if (spawned == 0) {
    std::string line;
    char c;
    while (read(pipeFds[0], &c, 1) == 1) {
      if (c == '\n') {
        // After the 8 characters of "painted " comes resident memory in KiB: "painted 45000" gives
        // 45000, and atol gives 0 if no number follows.
        if (line.rfind("painted ", 0) == 0) {
          start.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                         .count();
          start.rssKb = std::atol(line.c_str() + 8);
          break;
        }
        line.clear();
      } else {
        line += c;
      }
    }
    int status = 0;
    // waitpid blocks until the child exits, so a child that keeps running after it reports would
    // hold the run here.
    waitpid(pid, &status, 0);
  }
  close(pipeFds[0]);
  return start;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For an even count this takes the upper middle value: {4,1,3,2} sorts to {1,2,3,4}, and index 2
  // gives 3.
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A missing argument gives 9 runs, and "0" or a non-number gives 1.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  // An existing QT_QPA_PLATFORM is kept (overwrite 0), while the paint-exit variable is always set
  // (overwrite 1).
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("SERVOPROG_FIRST_PAINT_EXIT", "1", 1);
  std::vector<double> gui, bare, label;
  long guiRss = 0, bareRss = 0;
  // Each round starts the three windows in turn, so slow periods of a shared machine tend to hit
  // all three alike.
  for (int i = 0; i < runs; ++i) {
    Start b = TimeToFirstPaint({SERVOPROG_BARE_WINDOW});
    Start l = TimeToFirstPaint({SERVOPROG_BARE_WINDOW, "--label"});
    Start g = TimeToFirstPaint({SERVOPROG_GUI_BIN, "--demo"});
    if (b.ms < 0 || l.ms < 0 || g.ms < 0) {
      std::fprintf(stderr, "bench_window: a window did not report its first frame\n");
      return 1;
    }
    bare.push_back(b.ms);
    label.push_back(l.ms);
    gui.push_back(g.ms);
    // Memory is the largest over all runs, not the median, and the labelled window's memory is not
    // kept.
    guiRss = std::max(guiRss, g.rssKb);
    bareRss = std::max(bareRss, b.rssKb);
  }
  const double g = Median(gui), b = Median(bare), l = Median(label);
  std::printf("first frame (median of %d): servoprog-gui --demo %.1f ms, bare Qt window %.1f ms, "
              "bare window with one label %.1f ms\n",
              runs, g, b, l);
  std::printf("ratio against the bare window: %.2f (goal: at most 1.5)\n", g / b);
  std::printf("ratio against the window with one label: %.2f\n", g / l);
  std::printf("resident memory at first frame: servoprog-gui %.1f MB, bare Qt window %.1f MB (goal: below 80 MB)\n",
              static_cast<double>(guiRss) / 1024, static_cast<double>(bareRss) / 1024);
  return 0;
}
