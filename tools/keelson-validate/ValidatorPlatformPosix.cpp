/*
 * Runs a check in a child copy of this program and collects its output, its result and the way it
 * ended, and takes and compares the state of a Linux process. RunChild starts the child with the
 * number of a pipe end after "--result-channel". In the child, WriteResult turns that number back
 * into a descriptor and sends the result, which RunChild reads along with the output until the
 * child ends or its time is up. CaptureProcessState writes state down as texts, and
 * RestoreProcessState takes such a capture, so the capture has to come before the plug-in runs.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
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
#include "refhost/ProcessTree.h"

#include "ValidatorPlatform.h"

namespace keelsonvalidate {

// RTLD_NOW makes a library with an unresolved symbol fail here, with a message, and not in the
// middle of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded after it.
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
  // readlink adds no NUL, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

namespace {

// Everything the pipe holds now, without waiting.
void Drain(int inFD, std::string* outInto) {
  char buffer[65536];
  for (;;) {
    // Returns without waiting only because RunChild made the read end non-blocking: an empty pipe
    // then gives -1 with EAGAIN, and a pipe with no writers left gives 0. Both end the loop.
    const ssize_t n = read(inFD, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (outInto != nullptr) {
      outInto->append(buffer, static_cast<size_t>(n));
    } else {
      // write may take part of the bytes, so the rest is offered again. When it fails, this chunk
      // is dropped but reading goes on, which keeps the child from blocking on a full pipe.
      for (ssize_t done = 0; done < n;) {
        const ssize_t written = write(2, buffer + done, static_cast<size_t>(n - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += written;
      }
    }
  }
}

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& inArguments, int inTimeoutMs) {
  ChildOutcome outcome;
  int output[2] = {-1, -1}, result[2] = {-1, -1};
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0) {
    // The message is built before the closes below, which could change errno. Ends that were never
    // made are still -1 and are skipped.
    outcome.startError = std::string("cannot make a pipe: ") + std::strerror(errno);
    for (int fd : {output[0], output[1], result[0], result[1]})
      if (fd >= 0) close(fd);
    return outcome;
  }
  refhost::ProcessTree::Launch launch;
  launch.program = SelfPath();
  launch.output = output[1];
  launch.error = output[1];
  launch.inherit = {result[1]};
  launch.arguments = inArguments;
  launch.arguments.push_back("--result-channel");
  launch.arguments.push_back(refhost::ProcessTree::ChildHandle(launch, 0));
  std::unique_ptr<refhost::ProcessTree> tree = refhost::ProcessTree::Start(launch, outcome.startError);
  // The child has its own copies of the write ends. These are closed whether or not the start
  // succeeded, so repeated runs do not pile up descriptors.
  close(output[1]);
  close(result[1]);
  if (tree) {
    outcome.started = true;
    // The two ends of a pipe have separate status flags, so the child's writes still block as
    // usual.
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
    fcntl(result[0], F_SETFL, fcntl(result[0], F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(inTimeoutMs);
    // Both pipes are emptied in each round, since a child stuck on a full pipe would look like one
    // that hangs. The wait comes before the deadline test, so a child that ends in the last round
    // does not count as timed out. A limit of 12 ms is noticed after about 15 ms, in the third
    // wait.
    for (;;) {
      Drain(output[0], nullptr);
      Drain(result[0], &outcome.result);
      if (tree->Wait(std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        outcome.timedOut = true;
        tree->EndAll();
        break;
      }
    }
    // What it wrote before it ended; the pipes are not read to their end,
    // which something it started may hold off.
    Drain(output[0], nullptr);
    Drain(result[0], &outcome.result);
    // Status() is read as an exit code or as a signal number, depending on Exited(). After a
    // timeout neither is filled in, because EndAll caused that end.
    if (!outcome.timedOut && tree->Exited()) {
      outcome.exited = true;
      outcome.exitCode = static_cast<int>(tree->Status());
    } else if (!outcome.timedOut) {
      outcome.signal = static_cast<int>(tree->Status());
    }
  }
  close(output[0]);
  close(result[0]);
  return outcome;
}

// Works once per channel, as success closes the descriptor. Text that is not a number becomes 0
// and is refused with the standard streams 0 to 2.
bool WriteResult(const std::string& inChannel, const std::string& inBytes) {
  const int fd = std::atoi(inChannel.c_str());
  if (fd < 3) return false;
  for (size_t done = 0; done < inBytes.size();) {
    const ssize_t n = write(fd, inBytes.data() + done, inBytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

// Probes each number below a bound, which opens nothing that would count itself. The bound is the
// soft limit when that is under 65536, otherwise 1024: a limit of 4096 probes 0 to 4095, an
// unlimited one 0 to 1023.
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
  // For "Umask:\t0022" the search from index 6 stops at 7 and leaves "0022". If the file cannot be
  // read, the field stays empty and RestoreProcessState leaves the umask alone.
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "Umask:") == 0) state.umask = line.substr(line.find_first_not_of(" \t", 6));
  if (const char* locale = setlocale(LC_ALL, nullptr)) state.locale = locale;
  for (int fd = 0; fd < 3; ++fd) state.streams[fd] = StreamText(fd);
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0)
    state.fileSizeLimit = LimitText(limit.rlim_cur) + "/" + LimitText(limit.rlim_max);
  struct itimerval timer {};
  // The time left is not recorded, since it would differ between two captures of an untouched
  // timer.
  if (getitimer(ITIMER_REAL, &timer) == 0)
    state.alarmTimer = timer.it_value.tv_sec != 0 || timer.it_value.tv_usec != 0 ? "running" : "off";
  // Indexed by signal number, so entry 0 stays empty, as do SIGKILL and SIGSTOP, whose disposition
  // cannot change, and numbers sigaction refuses.
  state.signals.assign(NSIG, std::string());
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) != 0) continue;
    // SA_SIGINFO tells which of the two handler fields is valid, so it is tested before sa_handler
    // is compared.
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
  // A timer the plug-in left running could end the process by SIGALRM before the result is
  // written. One that ran at the capture is not touched.
  if (inState.alarmTimer == "off") {
    const struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
  }
  struct rlimit now {};
  // The soft limit goes up to the present hard limit, which needs no privilege, and not back to
  // its old value. With "unlimited/unlimited" captured and "0/unlimited" now, it becomes unlimited
  // again.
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

// mkdtemp creates the folder and writes its name over the X's, so it needs a writable,
// NUL-terminated copy. An empty TMPDIR counts as unset.
std::string MakeTemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/keelson-validate-XXXXXX";
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  return mkdtemp(text.data()) != nullptr ? std::string(text.data()) : std::string();
}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

}  // namespace keelsonvalidate
