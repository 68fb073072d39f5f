// A child process and everything it starts, ended together: on POSIX a
// process group the child leads, on Windows a job object it is put in
// before it runs. The one way the host starts processes that run plug-in
// code (keelson-plugin-scanner, for probing and for conversions) and the
// validator's checks.
//
// The child inherits only what Launch names: its standard input, output
// and error (the null device unless given), and the handles in `inherit`.
// On POSIX every other descriptor is closed in it; on Windows the handle
// list of the child's start-up attributes holds exactly those handles, so
// other channels and the host's own output never reach it. Its signal mask
// is empty and every signal has its default action.
//
// A plug-in can leave the tree on purpose (setsid(), a process that leaves
// the group, a job breakaway where allowed); what it starts otherwise goes
// when the tree is ended. Not thread-safe, except EndAll, which any thread
// may call while another one waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostAPI.h"

namespace refhost {

class HOST_API ProcessTree {
 public:
  using Clock = std::chrono::steady_clock;
  // A standard handle given as kNullDevice gets the null device.
  static constexpr intptr_t kNullDevice = -1;

  struct Launch {
    std::string program;                 // the path (UTF-8 on Windows)
    std::vector<std::string> arguments;  // after the program's own name
    intptr_t input = kNullDevice;        // descriptors (POSIX) or handles (Windows) of this process
    intptr_t output = kNullDevice;
    intptr_t error = kNullDevice;
    // Also handed on: on POSIX the first becomes descriptor 3, the next 4,
    // ...; on Windows each keeps its value. ChildHandle says what to tell
    // the child.
    std::vector<intptr_t> inherit;
  };

  // The name by which the child knows inherit[inIndex] (its number as text).
  static std::string ChildHandle(const Launch& inLaunch, size_t inIndex);

  // Null, with the system's message, when the child cannot be started.
  static std::unique_ptr<ProcessTree> Start(const Launch& inLaunch, std::string& outError);
  // Ends the whole tree, if anything of it still runs, and reaps the child.
  ~ProcessTree();
  ProcessTree(const ProcessTree&) = delete;
  ProcessTree& operator=(const ProcessTree&) = delete;

  // True once the child has ended, waiting for it until inDeadline. Whatever
  // the child started is ended with it, so nothing of the tree outlives it.
  bool Wait(Clock::time_point inDeadline);
  // Ends the child and everything it started, at once, and reaps the child.
  // Safe from any thread, and more than once.
  void EndAll();

  // After Wait returned true or EndAll: how the child ended, in words:
  // "exited with status 3", "aborted (SIGABRT)", "killed by SIGSEGV", on
  // Windows "exited with status 3" or "ended with exception 0xC0000005".
  std::string HowItEnded() const;
  // After Wait returned true or EndAll, the same as numbers: whether the
  // child exited (rather than being ended by a signal on POSIX, by an
  // exception on Windows), and its exit status, or the signal's number or
  // the exception's code.
  bool Exited() const;
  uint32_t Status() const;
  // Whether EndAll ended it (rather than the child itself).
  bool EndedByHost() const;

  // The child's process id.
  uint64_t Id() const;

  // Copies inSize bytes at inAddress in the child's memory (the child must
  // hold them still until told otherwise). False where the system does not
  // allow it (not Linux or Windows; a ptrace policy that forbids it).
  bool ReadMemory(uint64_t inAddress, char* outBytes, uint64_t inSize) const;

 private:
  struct Platform;
  explicit ProcessTree(std::unique_ptr<Platform> inPlatform);
  std::unique_ptr<Platform> mPlatform;
};

}  // namespace refhost
