// Keeps each benchmark's real time per iteration, in nanoseconds, so a
// benchmark program can print its ratio against a reference of the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace servoprog::bench {

class TimeReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, so a saved log stays readable.
  TimeReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        ns[run.benchmark_name()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace servoprog::bench
