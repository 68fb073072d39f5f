/*
 * Starts a child in a process group of its own, waits for it, ends it with its group, and reads
 * its memory. Start prepares the descriptors, spawns the child and keeps its pid in Platform. Wait
 * and EndAll both go through Platform::Check, which records how the child ended, kills the rest of
 * the group and only then reaps the child. The mutex and the reaped flag keep EndAll from
 * signalling a pid that has been given up. The destructor calls EndAll, so the child does not
 * outlive its ProcessTree.
 */
#include "refhost/ProcessTree.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#if defined(__linux__)
#include <sys/uio.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "refhost/FaultNames.h"

extern char** environ;

namespace refhost {

namespace {

std::string SignalText(int inSignal) {
  if (const char* name = SignalName(inSignal)) return name;
  return "signal " + std::to_string(inSignal);
}

}  // namespace

struct ProcessTree::Platform {
  pid_t pid = -1;
  std::mutex mutex;  // the child's pid is used only while it cannot be reused
  bool reaped = false;
  bool endedByHost = false;
  // Filled in by Check when the child ends and all zero until then, so HowItEnded, Exited and
  // Status mean something only after Wait has returned true or EndAll has returned.
  siginfo_t how{};

  // True once the child has ended; its group is ended then, and the child
  // reaped after that, so the group's id cannot have been taken by another
  // process when it is signalled.
  bool Check(bool inBlock) {
    std::lock_guard<std::mutex> lock(mutex);
    if (reaped) return true;
    siginfo_t info{};
    for (;;) {
      // With WNOHANG, waitid also returns 0 when the child is still running; a si_pid left at 0 is
      // what tells the two apart.
      info.si_pid = 0;
      // WNOWAIT leaves the ended child as a zombie, which keeps its pid and group id taken until
      // the waitpid below.
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (inBlock ? 0 : WNOHANG)) == 0) break;
      if (errno == EINTR) continue;
      // Someone else reaped it (a host that ignores SIGCHLD).
      kill(-pid, SIGKILL);
      // No CLD_ code is 0, so HowItEnded reports that the way it ended is unknown.
      how.si_code = 0;
      return reaped = true;
    }
    if (info.si_pid == 0) return false;
    how = info;
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return reaped = true;
  }
};

ProcessTree::ProcessTree(std::unique_ptr<Platform> inPlatform) : mPlatform(std::move(inPlatform)) {}

ProcessTree::~ProcessTree() { EndAll(); }

// Must agree with firstTarget in Start: the inherited descriptor at index 1 is number 4 in the
// child.
std::string ProcessTree::ChildHandle(const Launch&, size_t inIndex) { return std::to_string(3 + inIndex); }

std::unique_ptr<ProcessTree> ProcessTree::Start(const Launch& inLaunch, std::string& outError) {
  // Each inherited descriptor is first moved clear of the numbers it is to
  // take in the child, so that no dup2 below overwrites one still to come.
  const int firstTarget = 3;
  // One past the last number used in the child. With two inherited descriptors the targets are 3
  // and 4, this is 5, and the copies are made at 6 or above.
  const int lastTarget = firstTarget + static_cast<int>(inLaunch.inherit.size());
  std::vector<int> moved;
  auto closeMoved = [&] {
    for (int fd : moved) close(fd);
  };
  for (intptr_t fd : inLaunch.inherit) {
    const int copy = fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, lastTarget + 1);
    if (copy < 0) {
      outError = std::string("cannot hand on a descriptor: ") + std::strerror(errno);
      closeMoved();
      return nullptr;
    }
    moved.push_back(copy);
  }
  int standard[3] = {static_cast<int>(inLaunch.input), static_cast<int>(inLaunch.output),
                     static_cast<int>(inLaunch.error)};
  // Negative entries stay as they are and become /dev/null in the child.
  for (int& fd : standard) {
    if (fd < 0) continue;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, lastTarget + 1);
    if (copy < 0) {
      outError = std::string("cannot hand on a descriptor: ") + std::strerror(errno);
      closeMoved();
      return nullptr;
    }
    moved.push_back(copy);
    fd = copy;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The actions run in the child in the order they are added. The sources all lie above
  // lastTarget, so filling 0 to 2 and then 3 onwards destroys none of them, and closing from
  // lastTarget has to come last because it closes the copies.
  for (int i = 0; i < 3; ++i) {
    if (standard[i] < 0)
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, standard[i], i);
  }
  for (size_t i = 0; i < inLaunch.inherit.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, moved[i], firstTarget + static_cast<int>(i));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing else the host holds open reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, lastTarget);
#endif
  // A blocked signal mask and ignored signals survive exec, so both are reset; otherwise the child
  // would start with whatever the host had set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Group 0 means a new group whose id is the child's own pid, which is why kill(-pid) elsewhere
  // reaches the child and the processes it started that stayed in the group.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> words;
  words.push_back(inLaunch.program);
  words.insert(words.end(), inLaunch.arguments.begin(), inLaunch.arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change or go away before the spawn.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The error comes back as the return value, not through errno.
  const int error = posix_spawn(&pid, inLaunch.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  closeMoved();
  if (error != 0) {
    outError = "cannot start " + inLaunch.program + ": " + std::strerror(error);
    return nullptr;
  }
  // The child's group exists once it runs; set it here too, so that a tree
  // ended at once cannot miss it.
  setpgid(pid, pid);
  auto platform = std::make_unique<Platform>();
  platform->pid = pid;
  return std::unique_ptr<ProcessTree>(new ProcessTree(std::move(platform)));
}

// Looks before it checks the clock, so a deadline already past still gives one look without
// blocking.
bool ProcessTree::Wait(Clock::time_point inDeadline) {
  for (;;) {
    if (mPlatform->Check(false)) return true;
    if (Clock::now() >= inDeadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ProcessTree::EndAll() {
  {
    std::lock_guard<std::mutex> lock(mPlatform->mutex);
    if (mPlatform->reaped) return;
    mPlatform->endedByHost = true;
    kill(-mPlatform->pid, SIGKILL);
    // Signals the child by its own pid as well, in case its group cannot be reached.
    kill(mPlatform->pid, SIGKILL);
  }
  // Called after the lock is released, because Check takes the same mutex. It blocks until the
  // killed child has been reaped.
  mPlatform->Check(true);
}

std::string ProcessTree::HowItEnded() const {
  const siginfo_t& how = mPlatform->how;
  switch (how.si_code) {
    case CLD_EXITED:
      return "exited with status " + std::to_string(how.si_status);
    case CLD_KILLED:
    case CLD_DUMPED:
      if (how.si_status == SIGABRT) return "aborted (SIGABRT)";
      return "killed by " + SignalText(how.si_status);
    default:
      return "ended (how is unknown)";
  }
}

bool ProcessTree::Exited() const { return mPlatform->how.si_code == CLD_EXITED; }

// The exit status when Exited is true, otherwise the number of the signal that ended the child.
uint32_t ProcessTree::Status() const { return static_cast<uint32_t>(mPlatform->how.si_status); }

bool ProcessTree::EndedByHost() const { return mPlatform->endedByHost; }

uint64_t ProcessTree::Id() const { return static_cast<uint64_t>(mPlatform->pid); }

bool ProcessTree::ReadMemory(uint64_t inAddress, char* outBytes, uint64_t inSize) const {
#if defined(__linux__)
  uint64_t done = 0;
  while (done < inSize) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(inSize - done, 1u << 30));
    iovec local{outBytes + done, chunk};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(inAddress + done)), chunk};
    // A call may copy less than was asked, so the loop goes on from the bytes done so far. When it
    // fails, outBytes may already hold the first part.
    const ssize_t n = process_vm_readv(mPlatform->pid, &local, 1, &remote, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
#else
  (void)inAddress;
  (void)outBytes;
  return inSize == 0;
#endif
}

}  // namespace refhost

#endif
