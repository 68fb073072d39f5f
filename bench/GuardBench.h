#pragma once

#include <cstdint>

namespace keelson_bench {

// guard/*: a guarded call of an entry point that returns at once, against a
// plain call through the same pointer.
void RegisterGuardBenchmarks(int inRepetitions);

// As a child process: inCalls guarded calls and nothing else, so a system
// call tracer can count what they cost. Returns the exit status.
int RunGuardedCalls(int64_t inCalls);

}  // namespace keelson_bench
