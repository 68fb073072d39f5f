// Shows each benchmark's median on the console and keeps every repetition,
// so the summary can put figures of the same run side by side.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace keelson_bench {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Result {
    std::vector<double> seconds;                          // per iteration, one per repetition
    std::map<std::string, std::vector<double>> counters;  // one per repetition
    std::string error;                                    // set if a repetition failed
  };

  SummaryReporter();

  void ReportRuns(const std::vector<Run>& inRuns) override;

  // Null if the benchmark did not run (filtered out).
  const Result* Find(const std::string& inName) const;
  // Median seconds per iteration; negative if not run or failed.
  double MedianSeconds(const std::string& inName) const;
  // Median of a counter; negative if not there.
  double MedianCounter(const std::string& inName, const std::string& inCounter) const;
  int Repetitions(const std::string& inName) const;

 private:
  std::map<std::string, Result> mResults;
};

double Median(std::vector<double> inValues);

}  // namespace keelson_bench
