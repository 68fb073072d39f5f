#pragma once

namespace keelson_bench {

// lookup/*: the factory's two lookups with 10, 100 and 1000 kept modules.
void RegisterLookupBenchmarks(int inRepetitions);

}  // namespace keelson_bench
