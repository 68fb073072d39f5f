/*
 * Filters what the console shows while recording every repetition for later queries. ReportRuns
 * files times, counters and errors under the benchmark's name, and the median lookups read that
 * store, so they are meaningful only after the runs have been reported.
 */
#include "SummaryReporter.h"

#include <algorithm>

namespace keelson_bench {

// Sorts its own copy, leaving the caller's order alone. An even count averages the middle two: {4,
// 1, 3, 2} gives 2.5.
double Median(std::vector<double> inValues) {
  if (inValues.empty()) return -1;
  std::sort(inValues.begin(), inValues.end());
  const size_t middle = inValues.size() / 2;
  return inValues.size() % 2 == 1 ? inValues[middle] : (inValues[middle - 1] + inValues[middle]) / 2;
}

SummaryReporter::SummaryReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

void SummaryReporter::ReportRuns(const std::vector<Run>& inRuns) {
  std::vector<Run> shown;
  for (const Run& run : inRuns) {
    // The function name lacks suffixes such as "/iterations:1", so lookups can use the registered
    // name.
    const std::string name = run.run_name.function_name;
    if (run.run_type == Run::RT_Iteration) {
      Result& result = mResults[name];
      // A failed repetition adds no sample, and its message makes both median lookups return -1
      // even if other repetitions succeeded.
      if (run.error_occurred) {
        result.error = run.error_message;
        shown.push_back(run);
        continue;
      }
      // Converts from the run's display unit to seconds: 250 ms / 1000 = 0.25.
      result.seconds.push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
      for (const auto& counter : run.counters) result.counters[counter.first].push_back(counter.second.value);
      // A single repetition has no aggregates to show.
      if (run.repetitions <= 1) shown.push_back(run);
    } else if (run.aggregate_name == "median" || run.aggregate_name == "cv") {
      shown.push_back(run);
    }
  }
  if (!shown.empty()) benchmark::ConsoleReporter::ReportRuns(shown);
}

const SummaryReporter::Result* SummaryReporter::Find(const std::string& inName) const {
  auto found = mResults.find(inName);
  return found == mResults.end() ? nullptr : &found->second;
}

double SummaryReporter::MedianSeconds(const std::string& inName) const {
  const Result* result = Find(inName);
  if (result == nullptr || !result->error.empty()) return -1;
  return Median(result->seconds);
}

double SummaryReporter::MedianCounter(const std::string& inName, const std::string& inCounter) const {
  const Result* result = Find(inName);
  if (result == nullptr || !result->error.empty()) return -1;
  auto found = result->counters.find(inCounter);
  return found == result->counters.end() ? -1 : Median(found->second);
}

// Counts only the repetitions that succeeded.
int SummaryReporter::Repetitions(const std::string& inName) const {
  const Result* result = Find(inName);
  return result == nullptr ? 0 : static_cast<int>(result->seconds.size());
}

}  // namespace keelson_bench
