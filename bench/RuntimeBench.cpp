// An open through the application API (refhost::Runtime::Open) against the
// same open through the module's interfaces, each in a fresh process of the
// same shape: the bench plug-in streams the data in 1024-byte pieces and the
// caller ends up holding the bytes in a string of its own.
#include "RuntimeBench.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "DataPathBench.h"
#include "ProjectConverter.h"
#include "SummaryReporter.h"
#include "refhost/Runtime.h"
#include "refhost/TestHooks.h"

namespace keelson_bench {

namespace {

namespace fs = std::filesystem;

// The file opened: the bench plug-in takes the size from its name; it is
// empty, but the runtime checks that it can be read.
std::string OpenedFile(uint64_t inBytes) {
  const std::string path = ScratchFolder() + "/" + std::to_string(inBytes) + ".kbench";
  std::ofstream touch(path, std::ios::binary | std::ios::trunc);
  return path;
}

// The bytes are those the plug-in sent: piece n starts with n.
bool IsWhatThePluginSent(const std::string& inData, uint64_t inBytes) {
  uint64_t piece = 0;
  if (inData.size() != inBytes) return false;
  if (inBytes <= 3 * 1024) return true;
  std::memcpy(&piece, inData.data() + 3 * 1024, sizeof piece);
  return piece == 3;
}

// Opens each child makes, one after the other in the same process; what a
// child reports is the median of its opens. The machine's load moves a single
// open by a third and more either way.
constexpr int kOpensPerChild = 3;

struct OpenPair {
  bool ok = false;
  // Interfaces: creating the converter, OpenProject, GetConvertedData into
  // the caller's string, and letting go of the converter (what the runtime
  // does inside Open), each timed, and the four together.
  double create = 0, open = 0, get = 0, release = 0, interfaces = 0;
  double runtimeSetup = 0;  // Runtime::Create and Scan, not part of the opens
  double runtimeOpen = 0;   // Runtime::Open in process, the result holding the bytes
  double isolatedOpen = 0;  // Runtime::Open in a plug-in host process of its own
};

// Runs a child and reads kOpensPerChild rows of inColumns numbers after
// inHeader numbers; outMedians gets each column's median.
bool RunTimingChild(const char* inChild, uint64_t inBytes, int inHeader, std::vector<double>& outHeader, int inColumns,
                    std::vector<double>& outMedians) {
  const ChildRun run = RunChild({SelfPath(), std::string("--child=") + inChild, std::to_string(inBytes)}, {}, true);
  if (!run.ok) return false;
  std::istringstream numbers(run.output);
  outHeader.assign(static_cast<size_t>(inHeader), 0);
  for (double& value : outHeader)
    if (!(numbers >> value)) return false;
  std::vector<std::vector<double>> columns(static_cast<size_t>(inColumns));
  for (int row = 0; row < kOpensPerChild; ++row) {
    for (std::vector<double>& column : columns) {
      double value = 0;
      if (!(numbers >> value)) return false;
      column.push_back(value);
    }
  }
  outMedians.clear();
  for (const std::vector<double>& column : columns) outMedians.push_back(Median(column));
  return true;
}

OpenPair MeasurePair(uint64_t inBytes, bool inRuntimeFirst) {
  OpenPair pair;
  bool ok = true;
  {
    std::vector<double> header, medians;
    ok = RunTimingChild("isolated-open", inBytes, 1, header, 1, medians);
    if (ok) pair.isolatedOpen = medians[0];
  }
  for (int side = 0; side < 2 && ok; ++side) {
    std::vector<double> header, medians;
    if ((side == 0) == inRuntimeFirst) {
      ok = RunTimingChild("runtime-open", inBytes, 1, header, 1, medians);
      if (ok) {
        pair.runtimeSetup = header[0];
        pair.runtimeOpen = medians[0];
      }
    } else {
      ok = RunTimingChild("interfaces-open", inBytes, 0, header, 5, medians);
      if (ok) {
        pair.create = medians[0];
        pair.open = medians[1];
        pair.get = medians[2];
        pair.release = medians[3];
        pair.interfaces = medians[4];
      }
    }
  }
  pair.ok = ok;
  return pair;
}

void RuntimeOpenPair(benchmark::State& state) {
  const uint64_t bytes = DataPathBytes();
  // Which side goes first alternates from one repetition to the next, so
  // neither always follows the other's freed memory.
  static int repetition = 0;
  OpenPair pair;
  for (auto _ : state) {
    pair = MeasurePair(bytes, repetition++ % 2 == 1);
    if (!pair.ok) {
      state.SkipWithError("an open child failed (or its data was not what the plug-in sent)");
      return;
    }
    state.SetIterationTime(pair.runtimeOpen);
  }
  state.counters["interfaces_ms"] = pair.interfaces * 1e3;
  state.counters["OpenProject_ms"] = pair.open * 1e3;
  state.counters["GetConvertedData_ms"] = pair.get * 1e3;
  state.counters["release_ms"] = pair.release * 1e3;
  state.counters["runtime_ms"] = pair.runtimeOpen * 1e3;
  state.counters["runtime_setup_ms"] = pair.runtimeSetup * 1e3;
  state.counters["ratio_x"] = pair.runtimeOpen / pair.interfaces;
  state.counters["isolated_ms"] = pair.isolatedOpen * 1e3;
  state.counters["isolated_ratio_x"] = pair.isolatedOpen / pair.runtimeOpen;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The fixed cost of a conversion in its own process: an open of 2 KiB
// (the size of a ten-event EDL) isolated and in process.
void IsolatedSmallOpen(benchmark::State& state) {
  constexpr uint64_t kBytes = 2048;
  double inProcess = 0, isolated = 0;
  for (auto _ : state) {
    std::vector<double> header, medians;
    if (!RunTimingChild("runtime-open", kBytes, 1, header, 1, medians)) {
      state.SkipWithError("an open child failed");
      return;
    }
    inProcess = medians[0];
    if (!RunTimingChild("isolated-open", kBytes, 1, header, 1, medians)) {
      state.SkipWithError("an open child failed");
      return;
    }
    isolated = medians[0];
    state.SetIterationTime(isolated);
  }
  state.counters["in_process_ms"] = inProcess * 1e3;
  state.counters["isolated_ms"] = isolated * 1e3;
  state.counters["extra_ms"] = (isolated - inProcess) * 1e3;
}

}  // namespace

int RunInterfacesOpenChild(uint64_t inBytes) {
  ML::ProjectConverterModuleRef module = BenchModule();
  const UTF16String path = refhost::FromUTF8(OpenedFile(inBytes));
  UTF16String error;
  for (int i = 0; i < kOpensPerChild; ++i) {
    std::string data;
    const double start = Now();
    ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
    const double created = Now();
    if (converter->OpenProject(nullptr, path, error, true) != 0) return 1;
    const double opened = Now();
    converter->GetConvertedData(data);
    const double got = Now();
    converter.reset();
    const double released = Now();
    if (!IsWhatThePluginSent(data, inBytes)) return 1;
    std::printf("%.9f %.9f %.9f %.9f %.9f\n", created - start, opened - created, got - opened, released - got,
                released - start);
  }
  return 0;
}

int RunRuntimeOpenChild(uint64_t inBytes, bool inIsolated) {
  const double start = Now();
  refhost::RuntimeOptions options;
  options.conversionMode = inIsolated ? refhost::ConversionMode::kIsolated : refhost::ConversionMode::kInProcess;
  options.pluginFolders = {fs::path(BenchPluginPath()).parent_path()};
  options.cache = refhost::RuntimeOptions::Cache::kNone;
  options.inProcessScan = true;
  std::string error;
  std::unique_ptr<refhost::Runtime> runtime = refhost::Runtime::Create(options, error);
  if (!runtime) {
    std::cerr << "keelson_bench: " << error << "\n";
    return 1;
  }
  runtime->Scan();
  if (runtime->Converters(refhost::Direction::kOpen).size() != 1) {
    std::cerr << "keelson_bench: the plug-in folder does not offer the bench plug-in alone\n";
    return 1;
  }
  const std::string file = OpenedFile(inBytes);
  refhost::OpenRequest request;
  request.silent = true;
  std::printf("%.9f\n", Now() - start);
  for (int i = 0; i < kOpensPerChild; ++i) {
    const double ready = Now();
    refhost::ConversionResult result = runtime->Open(file, request);
    const double opened = Now();
    if (!result.Succeeded() || !IsWhatThePluginSent(result.data, inBytes)) {
      std::cerr << "keelson_bench: " << result.message << "\n";
      return 1;
    }
    std::printf("%.9f\n", opened - ready);
  }
  return 0;
}

void RegisterRuntimeBenchmarks(int inRepetitions) {
  benchmark::RegisterBenchmark("runtime/open_pair", RuntimeOpenPair)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(inRepetitions)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("runtime/isolated_small_open", IsolatedSmallOpen)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(inRepetitions)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace keelson_bench
