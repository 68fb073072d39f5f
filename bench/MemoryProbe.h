#pragma once

#include <cstdint>

namespace keelson_bench {

// Resident memory of one open, measured in a fresh child process so that
// nothing else this program holds counts.
struct OpenMemory {
  bool ok = false;
  uint64_t dataBytes = 0;
  int64_t startResidentKiB = 0;    // VmRSS before the open
  int64_t openPeakKiB = 0;         // VmHWM after the open, before GetConvertedData
  int64_t withCopyPeakKiB = 0;     // VmHWM after GetConvertedData (the caller's copy held)
  int64_t startVirtualKiB = 0;     // VmSize before the open
  int64_t openVirtualPeakKiB = 0;  // VmPeak after the open: the address space reserved at most
  int64_t openVirtualKiB = 0;      // VmSize after the open: what the converter goes on holding
};

// Runs this program as a child that opens inBytes and reports its peaks.
OpenMemory MeasureOpenMemory(uint64_t inBytes);

// The child's side: prints the numbers; returns the exit status.
int RunOpenMemoryChild(uint64_t inBytes);

}  // namespace keelson_bench

namespace keelson_bench {

// memory/open_200MiB, memory/open_40MiB, memory/open_260MiB: the child
// above, once per repetition.
void RegisterMemoryBenchmarks(int inRepetitions);
constexpr uint64_t kMemoryProbeBytes = 200ull * 1024 * 1024;
// The sizes the converted data's reserve is reported at.
constexpr uint64_t kReserveProbeSmallBytes = 40ull * 1024 * 1024;
constexpr uint64_t kReserveProbeLargeBytes = 260ull * 1024 * 1024;

}  // namespace keelson_bench
