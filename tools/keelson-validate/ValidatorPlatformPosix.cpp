#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "refhost/FaultNames.h"

#include "ValidatorPlatform.h"

namespace keelsonvalidate {

void* LoadPluginLibrary(const std::string& inUTF8Path, std::string& outError) {
  void* library = dlopen(inUTF8Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* message = dlerror();
    outError = message != nullptr ? message : "the loader gave no reason";
  }
  return library;
}

void* FindExport(void* inLibrary, const char* inName) { return dlsym(inLibrary, inName); }

namespace {

std::string SelfPath() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& inArguments, int inTimeoutMs) {
  ChildOutcome outcome;
  const std::string self = SelfPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(self.c_str()));
  for (const std::string& argument : inArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    outcome.startError = "cannot start a child process";
    return outcome;
  }
  if (pid == 0) {
    // A group of its own, so a plug-in's own children go with it when the
    // time limit kills it.
    setpgid(0, 0);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  outcome.started = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(inTimeoutMs);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) {
      outcome.startError = "lost the child process";
      outcome.started = false;
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome.timedOut = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  // Whatever the plug-in left running in the group goes too.
  kill(-pid, SIGKILL);
  return outcome;
}

int CountOpenDescriptors() {
  struct rlimit limit {};
  int highest = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
    highest = static_cast<int>(limit.rlim_cur);
  int count = 0;
  for (int fd = 0; fd < highest; ++fd) count += fcntl(fd, F_GETFD) != -1;
  return count;
}

namespace {

std::string LimitText(rlim_t inLimit) {
  return inLimit == RLIM_INFINITY ? std::string("unlimited") : std::to_string(static_cast<unsigned long long>(inLimit));
}

std::string StreamText(int inFD) {
  struct stat st;
  if (fstat(inFD, &st) != 0) return "closed";
  const int flags = fcntl(inFD, F_GETFL);
  std::string text = "the file at device:inode " + std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                     std::to_string(static_cast<unsigned long long>(st.st_ino));
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) text += ", non-blocking";
  if (flags >= 0 && (flags & O_APPEND) != 0) text += ", appending";
  return text;
}

}  // namespace

ProcessState CaptureProcessState() {
  ProcessState state;
  std::vector<char> folder(PATH_MAX + 1);
  if (getcwd(folder.data(), folder.size()) != nullptr) state.workingFolder = folder.data();
  // Read, never set: umask() answers only by changing it, and another
  // thread could create a file in between.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "Umask:") == 0) state.umask = line.substr(line.find_first_not_of(" \t", 6));
  if (const char* locale = setlocale(LC_ALL, nullptr)) state.locale = locale;
  for (int fd = 0; fd < 3; ++fd) state.streams[fd] = StreamText(fd);
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0)
    state.fileSizeLimit = LimitText(limit.rlim_cur) + "/" + LimitText(limit.rlim_max);
  state.signals.assign(NSIG, std::string());
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) != 0) continue;
    if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL) {
      state.signals[signal] = "default";
    } else if ((action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN) {
      state.signals[signal] = "ignored";
    } else {
      char text[64];
      std::snprintf(text, sizeof text, "a handler at %p",
                    (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(action.sa_sigaction)
                                                        : reinterpret_cast<void*>(action.sa_handler));
      state.signals[signal] = text;
    }
  }
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) state.threads += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return state;
}

void RestoreProcessState(const ProcessState& inState) {
  if (!inState.workingFolder.empty() && chdir(inState.workingFolder.c_str()) != 0) {
    // Paths the check uses are absolute; nothing depends on it.
  }
  if (!inState.umask.empty()) umask(static_cast<mode_t>(std::strtoul(inState.umask.c_str(), nullptr, 8)));
  if (!inState.locale.empty()) setlocale(LC_ALL, inState.locale.c_str());
  struct rlimit now {};
  if (getrlimit(RLIMIT_FSIZE, &now) == 0 &&
      LimitText(now.rlim_cur) + "/" + LimitText(now.rlim_max) != inState.fileSizeLimit) {
    now.rlim_cur = now.rlim_max;
    setrlimit(RLIMIT_FSIZE, &now);
  }
}

std::string SignalText(int inSignal) {
  const char* name = refhost::SignalName(inSignal);
  return name != nullptr ? name : "signal " + std::to_string(inSignal);
}

void RedirectStdoutToStderr() { dup2(2, 1); }

std::string MakeTemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/keelson-validate-XXXXXX";
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  return mkdtemp(text.data()) != nullptr ? std::string(text.data()) : std::string();
}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

}  // namespace keelsonvalidate
