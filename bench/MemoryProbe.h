#pragma once

#include <cstdint>

namespace keelson_bench {

// Resident memory of one open, measured in a fresh child process so that
// nothing else this program holds counts.
struct OpenMemory {
  bool ok = false;
  uint64_t dataBytes = 0;
  int64_t startResidentKiB = 0;  // VmRSS before the open
  int64_t openPeakKiB = 0;       // VmHWM after the open, before GetConvertedData
  int64_t withCopyPeakKiB = 0;   // VmHWM after GetConvertedData (the caller's copy held)
};

// Runs this program as a child that opens inBytes and reports its peaks.
OpenMemory MeasureOpenMemory(uint64_t inBytes);

// The child's side: prints the numbers; returns the exit status.
int RunOpenMemoryChild(uint64_t inBytes);

}  // namespace keelson_bench

namespace keelson_bench {

// memory/open_200MiB: the child above, once per repetition.
void RegisterMemoryBenchmarks(int inRepetitions);
constexpr uint64_t kMemoryProbeBytes = 200ull * 1024 * 1024;

}  // namespace keelson_bench
