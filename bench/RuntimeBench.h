#pragma once

#include <cstdint>

namespace keelson_bench {

// runtime/open_pair: each repetition runs two fresh child processes of this
// program, one opening the data through the module's interfaces
// (--child=interfaces-open) and one through refhost::Runtime::Open
// (--child=runtime-open), in turn. The runtime is one per process and
// starts the module and the host libraries itself, which the module this
// program starts for the other figures must not share.
void RegisterRuntimeBenchmarks(int inRepetitions);

// The children's side: each prints what it timed; returns the exit status.
int RunInterfacesOpenChild(uint64_t inBytes);
// inIsolated: each open in a plug-in host process of its own.
int RunRuntimeOpenChild(uint64_t inBytes, bool inIsolated);

}  // namespace keelson_bench
