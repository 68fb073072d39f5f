#include "ScannerProcess.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "refhost/FaultNames.h"

extern char** environ;

namespace refhost {

namespace {

// The signal's name ("SIGSEGV"), or its number.
std::string SignalText(int inSignal) {
  if (const char* name = SignalName(inSignal)) return name;
  return "signal " + std::to_string(inSignal);
}

std::string Describe(int inStatus) {
  if (WIFEXITED(inStatus)) return "exited with status " + std::to_string(WEXITSTATUS(inStatus));
  if (WIFSIGNALED(inStatus)) {
    const int sig = WTERMSIG(inStatus);
    if (sig == SIGABRT) return "aborted (SIGABRT)";
    return "killed by " + SignalText(sig);
  }
  return "ended with wait status " + std::to_string(inStatus);
}

int Milliseconds(ScannerProcess::Clock::time_point inDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(inDeadline - ScannerProcess::Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60000 ? 60000 : static_cast<int>(left.count()) + 1;
}

}  // namespace

struct ScannerProcess::Platform {
  pid_t pid = -1;
  int channel = -1;
  bool reaped = false;
  int status = 0;

  void CloseChannel() {
    if (channel >= 0) close(channel);
    channel = -1;
  }
  // True once the process has ended (and been reaped).
  bool Reap(bool inWait) {
    if (reaped || pid < 0) return true;
    for (;;) {
      const pid_t got = waitpid(pid, &status, inWait ? 0 : WNOHANG);
      if (got == pid) return reaped = true;
      if (got == 0) return false;
      if (errno == EINTR) continue;
      // Someone else reaped it (a host that ignores SIGCHLD): it is gone,
      // how it ended is unknown.
      status = -1;
      return reaped = true;
    }
  }
  void KillNow() {
    if (reaped || pid < 0) return;
    // The scanner leads its own process group: whatever a plug-in started
    // goes with it.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    Reap(true);
  }
};

ScannerProcess::ScannerProcess(std::unique_ptr<Platform> inPlatform) : mPlatform(std::move(inPlatform)) {}

ScannerProcess::~ScannerProcess() {
  mPlatform->CloseChannel();
  mPlatform->KillNow();
}

std::unique_ptr<ScannerProcess> ScannerProcess::Start(const std::string& inProgram, std::string& outError) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    outError = std::string("cannot make a channel: ") + std::strerror(errno);
    return nullptr;
  }
  // The scanner's end becomes its descriptor 3; keep it clear of 0 to 3 here
  // so that the dup2 below always makes a fresh, inheritable descriptor.
  int child = ends[1];
  if (child <= 3) {
    child = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    close(ends[1]);
    if (child < 0) {
      outError = std::string("cannot make a channel: ") + std::strerror(errno);
      close(ends[0]);
      return nullptr;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, child, 3);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing else the host holds open reaches the scanner.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
#endif
  // A clean signal state whatever the host's threads block or ignore, and a
  // process group of its own.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::string program = inProgram;
  std::string option = "--channel";
  std::string value = "3";
  char* argv[] = {&program[0], &option[0], &value[0], nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, inProgram.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(child);
  if (error != 0) {
    outError = "cannot start " + inProgram + ": " + std::strerror(error);
    close(ends[0]);
    return nullptr;
  }
  auto platform = std::make_unique<Platform>();
  platform->pid = pid;
  platform->channel = ends[0];
  return std::unique_ptr<ScannerProcess>(new ScannerProcess(std::move(platform)));
}

bool ScannerProcess::Send(const std::string& inBytes) {
  size_t done = 0;
  while (done < inBytes.size()) {
    const ssize_t n = send(mPlatform->channel, inBytes.data() + done, inBytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

ScannerProcess::ReadStatus ScannerProcess::Read(std::string& ioBytes, Clock::time_point inDeadline) {
  if (mPlatform->channel < 0) return ReadStatus::kClosed;
  for (;;) {
    pollfd fd{mPlatform->channel, POLLIN, 0};
    const int ready = poll(&fd, 1, Milliseconds(inDeadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (Clock::now() >= inDeadline) return ReadStatus::kTimedOut;
      continue;
    }
    char buffer[65536];
    const ssize_t n = recv(mPlatform->channel, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return ReadStatus::kClosed;
    ioBytes.append(buffer, static_cast<size_t>(n));
    return ReadStatus::kData;
  }
}

std::string ScannerProcess::Finish(Clock::time_point inDeadline) {
  mPlatform->CloseChannel();
  while (!mPlatform->Reap(false)) {
    if (Clock::now() >= inDeadline) {
      mPlatform->KillNow();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (mPlatform->status == -1) return "ended (how is unknown)";
  return Describe(mPlatform->status);
}

void ScannerProcess::Kill() {
  mPlatform->CloseChannel();
  mPlatform->KillNow();
}

std::string ScannerProcess::InstalledProgram() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ScannerProcess::InstalledProgram), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  std::string library(info.dli_fname);
  const size_t slash = library.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : library.substr(0, slash);
  // Installed, <libexecdir>/keelson as seen from <libdir> (the two differ
  // where libdir is lib/<multiarch>); in the build tree, libexec/ beside lib/.
#if defined(REFHOST_INSTALLED_SCANNER_FOLDER)
  const std::string installed = folder + "/" REFHOST_INSTALLED_SCANNER_FOLDER "/keelson-plugin-scanner";
  if (::access(installed.c_str(), X_OK) == 0) return installed;
#endif
  return folder + "/../libexec/keelson/keelson-plugin-scanner";
}

bool ScannerProcess::ParseChannel(const char* inText, intptr_t& outChannel) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(inText, &end, 10);
  if (errno != 0 || end == inText || *end != '\0' || value < 0 || value > 65535) return false;
  outChannel = value;
  return fcntl(static_cast<int>(value), F_GETFD) != -1;
}

bool ScannerProcess::ChildRead(intptr_t inChannel, char* outBytes, size_t inMax, size_t& outCount) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(inChannel), outBytes, inMax);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    outCount = static_cast<size_t>(n);
    return true;
  }
}

bool ScannerProcess::ChildWrite(intptr_t inChannel, const std::string& inBytes) {
  size_t done = 0;
  while (done < inBytes.size()) {
    const ssize_t n = send(static_cast<int>(inChannel), inBytes.data() + done, inBytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ScannerProcess::ChildSetUp() { signal(SIGPIPE, SIG_IGN); }

void ScannerProcess::ChildExit(int inStatus) { _exit(inStatus); }

}  // namespace refhost

#endif
