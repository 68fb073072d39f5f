#include "GuardBench.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <string>
#endif

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "CallProjectConverterModuleGuarded.h"
#include "ML/IPluginLibrary.h"
#include "ProjectConverterPlugin.h"
#include "refhost/TestHooks.h"

namespace keelson_bench {

namespace {

// A selector the host never sends: the bench plug-in returns 0 at once.
constexpr int32_t kReturnAtOnce = 6;

// The bench plug-in's entry point, from a library object kept for the life
// of the process, so the code stays mapped.
PluginEntryFunc BenchEntry() {
  static ML::IPluginLibraryRef library = refhost::OpenPluginLibrary(refhost::FromUTF8(BenchPluginPath()));
  static PluginEntryFunc entry = reinterpret_cast<PluginEntryFunc>(library->GetEntryPoint(u"xProjectConverterEntry"));
  return entry;
}

const UTF16String& PluginName() {
  static const UTF16String name(u"Bench");
  return name;
}

void PlainCall(benchmark::State& state) {
  PluginEntryFunc entry = BenchEntry();
  for (auto _ : state) {
    benchmark::DoNotOptimize(entry);
    benchmark::DoNotOptimize(entry(kReturnAtOnce, nullptr));
  }
}

void GuardedCall(benchmark::State& state) {
  PluginEntryFunc entry = BenchEntry();
  const UTF16String& name = PluginName();
  for (auto _ : state) {
    benchmark::DoNotOptimize(entry);
    benchmark::DoNotOptimize(ML::CallProjectConverterModuleGuarded(entry, kReturnAtOnce, nullptr, name));
  }
}

#if !defined(_WIN32)
// The system calls of the guard's state check, made alone: each fault
// signal's action read (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP), and the
// thread's signal mask and alternate stack read before and after the call.
// What a guarded call costs beyond this is the guard itself.
void StateCheckSystemCalls(benchmark::State& state) {
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
  for (auto _ : state) {
    struct sigaction action;
    for (int signal : signals) {
      sigaction(signal, nullptr, &action);
      benchmark::DoNotOptimize(action);
    }
    sigset_t mask;
    stack_t stack;
    for (int i = 0; i < 2; ++i) {
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      sigaltstack(nullptr, &stack);
      benchmark::DoNotOptimize(mask);
      benchmark::DoNotOptimize(stack);
    }
  }
}

// The system calls of the process-state restore, made alone: what the
// first guarded call in flight notes (the working folder kept open, the
// umask from the status file, the locale's name, the file-size limit) and
// what the last one out puts back. A single-threaded host pays it on every
// selector call; while another call is in flight, a call pays only a lock.
void ProcessStateSystemCalls(benchmark::State& state) {
  for (auto _ : state) {
    const int folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    char text[1024];
    const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(read(status, text, sizeof text - 1));
    close(status);
    std::string locale = std::setlocale(LC_ALL, nullptr);
    benchmark::DoNotOptimize(locale);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    benchmark::DoNotOptimize(limit);

    benchmark::DoNotOptimize(fchdir(folder));
    close(folder);
    const mode_t mask = umask(022);
    umask(mask);
    benchmark::DoNotOptimize(std::setlocale(LC_ALL, nullptr));
    getrlimit(RLIMIT_FSIZE, &limit);
    benchmark::DoNotOptimize(limit);
  }
}
#endif

}  // namespace

void RegisterGuardBenchmarks(int inRepetitions) {
  benchmark::RegisterBenchmark("guard/plain_call", PlainCall)
      ->Repetitions(inRepetitions)
      ->MinTime(0.05)
      ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("guard/CallProjectConverterModuleGuarded", GuardedCall)
      ->Repetitions(inRepetitions)
      ->MinTime(0.05)
      ->Unit(benchmark::kNanosecond);
#if !defined(_WIN32)
  benchmark::RegisterBenchmark("guard/state_check_system_calls", StateCheckSystemCalls)
      ->Repetitions(inRepetitions)
      ->MinTime(0.05)
      ->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("guard/process_state_system_calls", ProcessStateSystemCalls)
      ->Repetitions(inRepetitions)
      ->MinTime(0.05)
      ->Unit(benchmark::kNanosecond);
#endif
}

int RunGuardedCalls(int64_t inCalls) {
  PluginEntryFunc entry = BenchEntry();
  if (entry == nullptr) return 2;
  const UTF16String& name = PluginName();
  int64_t failures = 0;
  for (int64_t i = 0; i < inCalls; ++i) {
    benchmark::DoNotOptimize(entry);
    failures += ML::CallProjectConverterModuleGuarded(entry, kReturnAtOnce, nullptr, name) != 0;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace keelson_bench
