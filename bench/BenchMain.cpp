// keelson_bench: the module measured against the best the machine can do,
// every figure as a ratio to a baseline taken in the same run.
//
//   keelson_bench [--repetitions=N] [--figures=FILE] [Google Benchmark flags]
//
// N (default 7) repetitions of each heavy benchmark, 2N+1 of each small one.
//
// It prints each benchmark's median, then the figures as a Markdown table
// (also written to FILE). Exit status 1 if a figure missed its target.
// With --child=... it is one of its own child processes (see below).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "DataPathBench.h"
#include "DiscoveryBench.h"
#include "Figures.h"
#include "GuardBench.h"
#include "LookupBench.h"
#include "MemoryProbe.h"
#include "RuntimeBench.h"
#include "SummaryReporter.h"

using keelson_bench::TakeOption;

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);

  // The child processes: fresh processes whose every byte and system call
  // belongs to the one thing measured.
  std::string child;
  if (TakeOption(arguments, "--child", child)) {
    if (child == "measure")
      return keelson_bench::RunMeasuredChild(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    const long long count = arguments.size() > 1 ? std::strtoll(arguments[1], nullptr, 10) : 0;
    // The runtime starts the module and the host libraries itself.
    if (child == "runtime-open") return keelson_bench::RunRuntimeOpenChild(static_cast<uint64_t>(count), false);
    if (child == "isolated-open") return keelson_bench::RunRuntimeOpenChild(static_cast<uint64_t>(count), true);
    keelson_bench::InitializeModuleOnce();
    if (child == "guard-calls") return keelson_bench::RunGuardedCalls(count);
    if (child == "open-memory") return keelson_bench::RunOpenMemoryChild(static_cast<uint64_t>(count));
    if (child == "interfaces-open") return keelson_bench::RunInterfacesOpenChild(static_cast<uint64_t>(count));
    std::cerr << "keelson_bench: unknown child " << child << "\n";
    return 2;
  }

  std::string repetitionsText = "7";
  std::string figuresFile;
  TakeOption(arguments, "--repetitions", repetitionsText);
  TakeOption(arguments, "--figures", figuresFile);
  const int repetitions = std::max(1, std::atoi(repetitionsText.c_str()));

  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 2;

  keelson_bench::InitializeModuleOnce();
  // Quick ones first; micro-benchmarks get more repetitions, since each
  // costs little.
  keelson_bench::RegisterGuardBenchmarks(repetitions * 2 + 1);
  keelson_bench::RegisterLookupBenchmarks(repetitions * 2 + 1);
  keelson_bench::RegisterDataPathBenchmarks(repetitions);
  keelson_bench::RegisterMemoryBenchmarks(repetitions);
  keelson_bench::RegisterRuntimeBenchmarks(repetitions);
  keelson_bench::RegisterDiscoveryBenchmarks(repetitions);

  keelson_bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  bool met = keelson_bench::WriteFigures(reporter, std::cout);
  if (!figuresFile.empty()) {
    std::ofstream file(figuresFile, std::ios::trunc);
    met = keelson_bench::WriteFigures(reporter, file) && met;
  }
  return met ? 0 : 1;
}
