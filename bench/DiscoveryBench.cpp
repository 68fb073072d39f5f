/*
 * Measures how long keelson-host takes to list a folder of 500 plug-in libraries and counts what
 * one such scan does. The folder and the cache file are state on disk that the scans share: each
 * scan over that folder goes through PrepareCache first, which removes the cache or sees to it
 * that there is one, so cold and warm scans can come in either order. Times are those of the child
 * process, handed to the benchmark as manual time, while the counts are read from a load trace or
 * an strace log once the child has ended. Two floors stand beside them.
 */
#include "DiscoveryBench.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

namespace keelson_bench {

namespace fs = std::filesystem;

const std::string& DiscoveryFolder() {
  // The first call fills the static and later calls only return it, so the copies are made once
  // per process. The filesystem calls throw on failure; a throw leaves the static unset, and the
  // next call starts again.
  static const std::string folder = [] {
    const fs::path path = fs::path(ScratchFolder()) / "plugins";
    fs::create_directories(path);
    for (int i = 0; i < kDiscoveryLibraries; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "bench_converter_%03d.so", i);
      // Copies left in the folder by an earlier run are replaced; without this option copy_file
      // would throw on the first of them.
      fs::copy_file(BenchPluginPath(), path / name, fs::copy_options::overwrite_existing);
    }
    return path.string();
  }();
  return folder;
}

// The cache lies beside the plugins folder, not in it, so it is never one of the entries a pass
// over that folder meets.
std::string DiscoveryCacheFile() { return ScratchFolder() + "/plugin-cache"; }

namespace {

// In-process: the scan probes in the host's own process (with its journal)
// instead of in plug-in scanners.
std::vector<std::string> ListCommand(bool inInProcess = false) {
  std::vector<std::string> command{KeelsonHostPath(), "--plugins", DiscoveryFolder(), "--cache", DiscoveryCacheFile()};
  if (inInProcess) command.push_back("--in-process-scan");
  command.push_back("list");
  return command;
}

// A warm scan needs the cache a cold scan leaves behind; a cold one needs
// none at all.
bool PrepareCache(bool inWarm) {
  std::error_code ignored;
  // remove returns false both when there was no file and when it failed. The exists check tells
  // the two apart: a cache that was never there is fine, one that cannot be deleted is not.
  if (!inWarm) return fs::remove(DiscoveryCacheFile(), ignored) || !fs::exists(DiscoveryCacheFile());
  if (fs::exists(DiscoveryCacheFile())) return true;
  return RunChild(ListCommand()).ok && fs::exists(DiscoveryCacheFile());
}

void Scan(benchmark::State& state, bool inWarm, bool inInProcess) {
  // Building the command also makes the plug-in folder on first use, so the copying is over before
  // the loop starts.
  const std::vector<std::string> command = ListCommand(inInProcess);
  int64_t peakKiB = 0;
  for (auto _ : state) {
    // Repeated for each pass, since a cold scan can leave a cache that would make the next one
    // warm. It does not count as scan time, because only the child's own seconds are reported.
    if (!PrepareCache(inWarm)) {
      state.SkipWithError("cannot prepare the plug-in cache");
      break;
    }
    const ChildRun run = MeasureChild(command);
    if (!run.ok) {
      state.SkipWithError("keelson-host list failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    peakKiB = std::max(peakKiB, run.peakResidentKiB);
  }
  state.counters["peak_RSS_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

// What any warm scan pays however little it does: the host process
// started over an empty folder and without a cache, and ended.
void EmptyScan(benchmark::State& state) {
  const fs::path empty = fs::path(ScratchFolder()) / "no-plugins";
  fs::create_directories(empty);
  const std::vector<std::string> command = {KeelsonHostPath(), "--plugins", empty.string(), "--no-cache", "list"};
  for (auto _ : state) {
    const ChildRun run = MeasureChild(command);
    if (!run.ok) {
      state.SkipWithError("keelson-host list failed");
      break;
    }
    state.SetIterationTime(run.seconds);
  }
}

// The least a scan must ask of the system to know that its cache is
// current: the folder read once and each library's size and modification
// time.
void StatLibraries(benchmark::State& state) {
  const std::string folder = DiscoveryFolder();
  for (auto _ : state) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      state.SkipWithError("cannot read the plug-in folder");
      break;
    }
    int64_t stamped = 0;
    struct stat st;
    while (const dirent* entry = readdir(dir)) {
      // fstatat looks each name up relative to the open folder, so no path has to be built. Names
      // with a leading dot, among them the folder itself and its parent, are passed over, and st
      // is read only after a call that succeeded.
      if (entry->d_name[0] != '.' && fstatat(dirfd(dir), entry->d_name, &st, 0) == 0) stamped += st.st_size > 0;
    }
    closedir(dir);
    benchmark::DoNotOptimize(stamped);
  }
}

}  // namespace

int64_t LibrariesLoadedByScan(bool inWarm) {
  if (!PrepareCache(inWarm)) return -1;
  const std::string trace = ScratchFolder() + "/load-trace";
  std::error_code ignored;
  // The trace has to be gone before the scan, or lines of an earlier one could be counted again.
  // PrepareCache ran without the trace variable, so a scan that merely fills the cache is not in
  // the count either.
  fs::remove(trace, ignored);
  if (!RunChild(ListCommand(), {{"KEELSON_BENCH_LOAD_TRACE", trace}}).ok) return -1;
  return CountLines(trace);
}

int64_t ProcessesStartedByScan(bool inWarm) {
  if (!StraceWorks() || !PrepareCache(inWarm)) return -1;
  const std::string log = ScratchFolder() + "/spawn-strace";
  // With -f strace also follows the processes the host starts; without it only the host's own
  // calls would be logged.
  std::vector<std::string> command = {"strace", "-f", "-qq", "-e", "trace=fork,vfork,clone,clone3,execve,execveat",
                                      "-o",     log};
  for (const std::string& argument : ListCommand()) command.push_back(argument);
  if (!RunChild(command).ok) return -1;
  // The host's own execve is the first line; every other one is a process
  // or thread the scan started.
  int64_t calls = 0;
  for (const char* call : {"fork(", "vfork(", "clone(", "clone3(", "execve(", "execveat("})
    calls += CountLinesContaining(log, {call}) - CountLinesContaining(log, {call, "resumed>"});
  return calls - 1;
}

int64_t LibrariesOpenedByScan(bool inWarm) {
  if (!StraceWorks() || !PrepareCache(inWarm)) return -1;
  const std::string log = ScratchFolder() + "/scan-strace";
  std::vector<std::string> command = {"strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", log};
  for (const std::string& argument : ListCommand()) command.push_back(argument);
  if (!RunChild(command).ok) return -1;
  // strace prints a path in quotes, so the pattern with the closing quote matches only names that
  // end in .so, and the slash after the folder leaves out the opening of the folder itself.
  return CountLinesContaining(log, {DiscoveryFolder() + "/", ".so\""});
}

void RegisterDiscoveryBenchmarks(int inRepetitions) {
  // One iteration per repetition makes each repetition a single host process.
  benchmark::RegisterBenchmark("discovery/cold_list_500", Scan, false, false)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(inRepetitions)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("discovery/cold_list_500_in_process", Scan, false, true)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(inRepetitions)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("discovery/warm_list_500", Scan, true, false)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(inRepetitions)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("discovery/floor_empty_list", EmptyScan)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(inRepetitions)
      ->Unit(benchmark::kMillisecond);
  // This one runs in the benchmark's own process, so the library times the loop and picks the
  // number of passes itself.
  benchmark::RegisterBenchmark("discovery/floor_stat_500", StatLibraries)
      ->Repetitions(inRepetitions)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace keelson_bench
