/*
 * Runs commands as child processes and takes their time, exit status and peak memory, and prepares
 * the module, plug-in and folders the benchmarks work on. RunChild does the spawning;
 * TimeChildRuns feeds its times to a benchmark, and MeasureChild goes through it twice, once here
 * to start a copy of this program and once in that copy, where RunMeasuredChild starts the
 * command. The module's initialisation, the scratch folder and the strace check are each set up on
 * first use and then kept for the process.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "Keelson/Keelson.h"
#include "Quor/InterfaceRef.h"
#include "refhost/TestHooks.h"

extern char** environ;

namespace keelson_bench {

namespace fs = std::filesystem;

void InitializeModuleOnce() {
  static std::once_flag once;
  // Balanced by nothing: the registrations stay for the life of the
  // process, as in a host.
  std::call_once(once, [] { ML::Keelson::Initialize(); });
}

std::string BenchPluginPath() { return BENCH_PLUGIN_PATH; }
std::string KeelsonHostPath() { return KEELSON_HOST_PATH; }

std::string SelfPath() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

namespace {

// The process id in the name keeps concurrent runs apart. Since ids are reused, the constructor
// first clears what an earlier process may have left there. It throws on failure, while the
// destructor swallows errors because it runs during exit.
struct Scratch {
  std::string path;
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would become relative to the current
    // directory.
    fs::path folder = fs::path(base != nullptr && *base != '\0' ? base : "/tmp") /
                      ("keelson-bench-" + std::to_string(static_cast<long>(getpid())));
    fs::remove_all(folder);
    fs::create_directories(folder);
    path = folder.string();
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

const std::string& ScratchFolder() {
  static Scratch scratch;
  return scratch.path;
}

// Throws when the plug-in can't be used, so a benchmark doesn't go on to time a module that does
// no work.
ML::ProjectConverterModuleRef BenchModule() {
  InitializeModuleOnce();
  ML::ProjectConverterModuleRef module = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
  module->SetPluginLibrary(
      Quor::InterfaceRef<Quor::QuorUnknown>(refhost::OpenPluginLibrary(refhost::FromUTF8(BenchPluginPath()))), true);
  if (module->IsUnusable()) throw std::runtime_error("the bench plug-in is unusable: " + BenchPluginPath());
  return module;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string PluginFolderWith(const std::string& inPlugin) {
  const std::string folder = ScratchFolder() + "/plugins";
  fs::create_directories(folder);
  const fs::path plugin(inPlugin);
  fs::copy_file(plugin, folder + "/" + plugin.filename().string(), fs::copy_options::overwrite_existing);
  return folder;
}

std::vector<std::string> HostCommand(const std::string& inPluginFolder, const std::vector<std::string>& inArguments) {
  std::vector<std::string> command{KeelsonHostPath(), "--plugins", inPluginFolder, "--no-cache"};
  command.insert(command.end(), inArguments.begin(), inArguments.end());
  return command;
}

void TimeChildRuns(benchmark::State& ioState, const std::vector<std::string>& inCommand) {
  for (auto _ : ioState) {
    const ChildRun run = RunChild(inCommand);
    if (!run.ok) ioState.SkipWithError("the command failed");
    ioState.SetIterationTime(run.seconds);
  }
}

ChildRun RunChild(const std::vector<std::string>& inArguments,
                  const std::vector<std::pair<std::string, std::string>>& inEnvironment, bool inCaptureOutput) {
  ChildRun run;

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    for (const auto& added : inEnvironment)
      replaced = replaced || text.compare(0, added.first.size() + 1, added.first + "=") == 0;
    if (!replaced) environment.push_back(text);
  }
  for (const auto& added : inEnvironment) environment.push_back(added.first + "=" + added.second);

  std::vector<char*> argv;
  for (const std::string& argument : inArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The pointers reach into the strings of environment, so that vector has to be complete first: a
  // later push_back could move the strings and leave the pointers dangling.
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that dup2 makes as
  // its stdout doesn't inherit the flag and stays open.
  if (inCaptureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) return run;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (inCaptureOutput) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  const double start = Now();
  pid_t pid = -1;
  // Searches PATH, so a bare name such as "strace" works. Failure comes back as the return value,
  // not through errno.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process holds a write end, the read loop below would never see end of file.
  if (inCaptureOutput) close(pipeFds[1]);
  if (spawned != 0) {
    if (inCaptureOutput) close(pipeFds[0]);
    return run;
  }
  // Drained before the wait: a child that fills the pipe blocks until someone reads, and would
  // never exit if waited for first.
  if (inCaptureOutput) {
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      run.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 rather than waitpid, because it also returns the resource usage of this one child. A
  // signal that interrupts the wait only restarts it.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return run;
  }
  run.seconds = Now() - start;
  run.peakResidentKiB = usage.ru_maxrss;
  // A child killed by a signal keeps the exit status -1, and so isn't ok.
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  run.ok = run.exitStatus == 0;
  return run;
}

// The wrapper's own success only says that the measuring worked; the command's status is the first
// number it prints. Output of "3 0.250000000 20480" gives exitStatus 3, a quarter of a second,
// 20480 KiB and ok false. inEnvironment reaches the command because the wrapper passes its own
// environment on.
ChildRun MeasureChild(const std::vector<std::string>& inArguments,
                      const std::vector<std::pair<std::string, std::string>>& inEnvironment) {
  std::vector<std::string> arguments = {SelfPath(), "--child=measure"};
  arguments.insert(arguments.end(), inArguments.begin(), inArguments.end());
  const ChildRun wrapper = RunChild(arguments, inEnvironment, true);
  ChildRun run;
  std::istringstream numbers(wrapper.output);
  long long peak = 0;
  if (wrapper.ok && numbers >> run.exitStatus >> run.seconds >> peak) {
    run.peakResidentKiB = peak;
    run.ok = run.exitStatus == 0;
  }
  return run;
}

// Returns 0 even when the command failed, since MeasureChild reads the numbers only from a wrapper
// that succeeded. The field order must match what it extracts.
int RunMeasuredChild(const std::vector<std::string>& inArguments) {
  if (inArguments.empty()) return 2;
  const ChildRun run = RunChild(inArguments);
  std::printf("%d %.9f %lld\n", run.exitStatus, run.seconds, static_cast<long long>(run.peakResidentKiB));
  return 0;
}

int64_t CountLines(const std::string& inPath) { return CountLinesContaining(inPath, {}); }

// A line counts when it contains every needle, in whatever order; with no needles each line
// counts, which CountLines relies on. A file that can't be opened yields no lines and so 0.
int64_t CountLinesContaining(const std::string& inPath, const std::vector<std::string>& inNeedles) {
  std::ifstream file(inPath);
  int64_t count = 0;
  for (std::string line; std::getline(file, line);) {
    bool all = true;
    for (const std::string& needle : inNeedles) all = all && line.find(needle) != std::string::npos;
    if (all) ++count;
  }
  return count;
}

bool StraceWorks() {
  // Tries a real trace of "true" once and remembers the answer, so later calls start no process.
  static const bool works = [] { return RunChild({"strace", "-qq", "-o", "/dev/null", "true"}).ok; }();
  return works;
}

// Takes the first match only and leaves outValue untouched when there is none, so callers can
// preset a default. The program's name must be present, as the search starts after it.
bool TakeOption(std::vector<char*>& ioArguments, const char* inName, std::string& outValue) {
  const size_t length = std::strlen(inName);
  for (auto it = ioArguments.begin() + 1; it != ioArguments.end(); ++it) {
    // The "=" must follow the name directly: "--child" matches "--child=measure" but not
    // "--children=2".
    if (std::strncmp(*it, inName, length) == 0 && (*it)[length] == '=') {
      outValue = *it + length + 1;
      ioArguments.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace keelson_bench
