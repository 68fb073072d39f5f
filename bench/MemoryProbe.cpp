/*
 * Measures what one open costs in resident memory and address space, using the kernel's own
 * counters in /proc/self/status. MeasureOpenMemory starts this program again with
 * --child=open-memory and a byte count. The child's side, RunOpenMemoryChild, samples the counters
 * around the open and the copy and prints six numbers on one line. The parent reads them back by
 * position, so the order printed and the order read must change together. OpenMemoryBenchmark then
 * turns the figures into counters.
 */
#include "MemoryProbe.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "ProjectConverter.h"
#include "refhost/TestHooks.h"

namespace keelson_bench {

namespace {

// A field of /proc/self/status, in KiB.
int64_t StatusKiB(const char* inField) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(inField) + ":";
  // The colon in the prefix makes the field name match whole. strtoll skips the padding and stops
  // at the unit, so "VmRSS:   5120 kB" gives 5120. A missing field, or no such file, gives -1.
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::strtoll(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

}  // namespace

int RunOpenMemoryChild(uint64_t inBytes) {
  ML::IProjectConverterRef converter = ML::ProjectConverter::Create(BenchModule());
  // Taken once the module and converter exist, so their cost belongs to the start figures and not
  // to the open.
  const int64_t start = StatusKiB("VmRSS");
  const int64_t startVirtual = StatusKiB("VmSize");
  UTF16String error;
  const UTF16String path = refhost::FromUTF8("/bench/" + std::to_string(inBytes) + ".kbench");
  if (converter->OpenProject(nullptr, path, error, true) != 0) return 1;
  // VmHWM and VmPeak are high-water marks: read after GetConvertedData, they would count the
  // caller's copy as part of the open.
  const int64_t openPeak = StatusKiB("VmHWM");
  const int64_t openVirtualPeak = StatusKiB("VmPeak");
  const int64_t openVirtual = StatusKiB("VmSize");
  std::string data;
  converter->GetConvertedData(data);
  const int64_t withCopyPeak = StatusKiB("VmHWM");
  if (data.size() != inBytes) return 1;
  std::printf("%lld %lld %lld %lld %lld %lld\n", static_cast<long long>(start), static_cast<long long>(openPeak),
              static_cast<long long>(withCopyPeak), static_cast<long long>(startVirtual),
              static_cast<long long>(openVirtualPeak), static_cast<long long>(openVirtual));
  return 0;
}

OpenMemory MeasureOpenMemory(uint64_t inBytes) {
  OpenMemory result;
  result.dataBytes = inBytes;
  const ChildRun run = RunChild({SelfPath(), "--child=open-memory", std::to_string(inBytes)}, {}, true);
  if (!run.ok) return result;
  std::istringstream numbers(run.output);
  numbers >> result.startResidentKiB >> result.openPeakKiB >> result.withCopyPeakKiB >> result.startVirtualKiB >>
      result.openVirtualPeakKiB >> result.openVirtualKiB;
  // The stream stays failed if any of the six numbers is missing, so partial output never counts
  // as a measurement.
  result.ok = static_cast<bool>(numbers);
  return result;
}

namespace {

void OpenMemoryBenchmark(benchmark::State& state, uint64_t inBytes) {
  OpenMemory memory;
  for (auto _ : state) {
    const double start = Now();
    memory = MeasureOpenMemory(inBytes);
    // The time covers the child's whole run, process start included, not the open alone.
    state.SetIterationTime(Now() - start);
    if (!memory.ok) {
      state.SkipWithError("the open-memory child failed");
      return;
    }
  }
  const double dataKiB = static_cast<double>(memory.dataBytes) / 1024.0;
  state.counters["start_RSS_MiB"] = static_cast<double>(memory.startResidentKiB) / 1024.0;
  state.counters["open_peak_MiB"] = static_cast<double>(memory.openPeakKiB) / 1024.0;
  state.counters["copy_peak_MiB"] = static_cast<double>(memory.withCopyPeakKiB) / 1024.0;
  // A multiple of the data size with the starting memory still included: for 200 MiB (204800 KiB),
  // a peak of 256000 KiB gives 1.25.
  state.counters["open_peak_x"] = static_cast<double>(memory.openPeakKiB) / dataKiB;
  state.counters["copy_peak_x"] = static_cast<double>(memory.withCopyPeakKiB) / dataKiB;
  // Address space the open reserved beyond what the process had: the
  // converted data's capacity, mostly.
  // while the converter holds it, and at most during the open (the old
  // and the grown buffer side by side).
  const double reservedKiB = static_cast<double>(memory.openVirtualKiB - memory.startVirtualKiB);
  const double reservedPeakKiB = static_cast<double>(memory.openVirtualPeakKiB - memory.startVirtualKiB);
  state.counters["reserved_MiB"] = reservedKiB / 1024.0;
  state.counters["reserved_x"] = reservedKiB / dataKiB;
  state.counters["reserved_peak_MiB"] = reservedPeakKiB / 1024.0;
}

}  // namespace

void RegisterMemoryBenchmarks(int inRepetitions) {
  // One iteration per repetition means one child each, so the counters describe exactly the run
  // that was timed.
  benchmark::RegisterBenchmark("memory/open_200MiB", OpenMemoryBenchmark, kMemoryProbeBytes)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(inRepetitions)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memory/open_40MiB", OpenMemoryBenchmark, kReserveProbeSmallBytes)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(inRepetitions)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memory/open_260MiB", OpenMemoryBenchmark, kReserveProbeLargeBytes)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(inRepetitions)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace keelson_bench
