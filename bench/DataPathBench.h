#pragma once

#include <cstdint>

namespace keelson_bench {

// open/* and save/*: the data paths and their baselines.
void RegisterDataPathBenchmarks(int inRepetitions);
// The bytes each of them moves.
uint64_t DataPathBytes();

}  // namespace keelson_bench
