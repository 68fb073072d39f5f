// What the benchmarks share: the module set up as a host sets it up, the
// bench plug-in, a scratch folder, and child processes measured from outside.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "ProjectConverterModule.h"
#include "velmar/utility/UTF16String.h"

namespace keelson_bench {

using velmar::utility::UTF16String;

constexpr uint64_t kMiB = 1024 * 1024;

// Initialises the module once for the life of the process (registers the
// converter suite, the factory and the rest, as a host would).
void InitializeModuleOnce();

// The bench plug-in's library file and the command-line host.
std::string BenchPluginPath();
std::string KeelsonHostPath();
// This program's own file, for running it again as a child.
std::string SelfPath();

// A folder of this process's own, removed when the process exits normally.
const std::string& ScratchFolder();

// A module bound to the bench plug-in, asked for its capabilities.
ML::ProjectConverterModuleRef BenchModule();

// What became of one child process.
struct ChildRun {
  bool ok = false;              // started and exited with status 0
  int exitStatus = -1;          // -1 when it did not exit normally
  double seconds = 0;           // wall time from start to reaped
  int64_t peakResidentKiB = 0;  // the child's own peak (ru_maxrss)
  std::string output;           // what it wrote to stdout, when captured
};

// Runs inArguments[0] with those arguments; stdin and stderr go to
// /dev/null, stdout too unless inCaptureOutput. inEnvironment adds to (or
// replaces in) this process's environment.
ChildRun RunChild(const std::vector<std::string>& inArguments,
                  const std::vector<std::pair<std::string, std::string>>& inEnvironment = {},
                  bool inCaptureOutput = false);

// As RunChild, but run and measured by a fresh copy of this program, so the
// child's peak resident memory is its own: a child started directly from a
// large process inherits that process's peak in ru_maxrss (the kernel takes
// the peak of the memory it replaces at exec).
ChildRun MeasureChild(const std::vector<std::string>& inArguments,
                      const std::vector<std::pair<std::string, std::string>>& inEnvironment = {});
// The measuring copy's side: runs the command and prints what MeasureChild
// reads. Returns the exit status.
int RunMeasuredChild(const std::vector<std::string>& inArguments);

// Seconds on the monotonic clock.
double Now();

// A plug-in folder in the scratch folder holding a copy of inPlugin alone,
// and a keelson-host command over it (no cache) with inArguments after.
std::string PluginFolderWith(const std::string& inPlugin);
std::vector<std::string> HostCommand(const std::string& inPluginFolder, const std::vector<std::string>& inArguments);

// Benchmark bodies on manual time: one run of the command as a child per
// iteration (an error when it fails), or one call of inWork per iteration.
void TimeChildRuns(benchmark::State& ioState, const std::vector<std::string>& inCommand);
template <typename Work>
void TimeEachCall(benchmark::State& ioState, Work&& inWork) {
  for (auto _ : ioState) {
    const double start = Now();
    inWork();
    ioState.SetIterationTime(Now() - start);
  }
}

// Lines of a text file (0 if it does not exist).
int64_t CountLines(const std::string& inPath);
int64_t CountLinesContaining(const std::string& inPath, const std::vector<std::string>& inNeedles);

// Whether a program can be run under strace here (installed, and ptrace is
// allowed).
bool StraceWorks();

// Takes "NAME=VALUE" out of the arguments (after the program's name):
// true, with VALUE, when it was there.
bool TakeOption(std::vector<char*>& ioArguments, const char* inName, std::string& outValue);

}  // namespace keelson_bench
