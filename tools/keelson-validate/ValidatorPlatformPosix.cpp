#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>
#include <thread>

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
