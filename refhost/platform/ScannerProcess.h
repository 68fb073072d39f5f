// One keelson-plugin-scanner process and the host's end of its channel:
// a socket pair on POSIX (ScannerProcessPosix.cpp), a named pipe whose
// client end the scanner inherits on Windows (ScannerProcessWindows.cpp).
// The process is a refhost::ProcessTree: what a plug-in starts in it ends
// with it.
//
// The scanner's standard input, output and error are the null device, so
// whatever a plug-in prints there goes nowhere; the channel is the only way
// back. Not thread-safe: one thread drives one process.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "HostAPI.h"

namespace refhost {

class HOST_API ScannerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr intptr_t kNoDataFile = -1;
  // Starts the program with the argument "--channel N" (N the scanner's end
  // of the channel), and "--data M" when it is handed a data file
  // (TransferFile). Null, with the system's message, when it cannot start.
  static std::unique_ptr<ScannerProcess> Start(const std::string& inProgram, std::string& outError,
                                               intptr_t inDataFile = kNoDataFile);
  // Ends the process if it still runs (killed) and reaps it.
  ~ScannerProcess();
  ScannerProcess(const ScannerProcess&) = delete;
  ScannerProcess& operator=(const ScannerProcess&) = delete;

  // Writes all the bytes; false when the scanner no longer reads.
  bool Send(const std::string& inBytes);

  enum class ReadStatus { kData, kClosed, kTimedOut };
  // Appends what arrives to ioBytes: returns once some bytes came, the
  // scanner closed its end (it ended, or is ending), or the deadline passed.
  ReadStatus Read(std::string& ioBytes, Clock::time_point inDeadline);

  // Closes the host's end (a scanner that waits for work then ends), waits
  // until inDeadline for the process to end, kills it after that. Says how
  // it ended: "exited with status 3", "aborted (SIGABRT)",
  // "killed by SIGKILL", or on Windows the exit or exception code.
  std::string Finish(Clock::time_point inDeadline);
  // Kills the process at once and reaps it.
  void Kill();
  // Ends the process and everything it started, at once; safe from any
  // thread while another one reads (the read then sees the channel close).
  void EndAll();
  // ProcessTree::ReadMemory of the scanner.
  bool ReadMemory(uint64_t inAddress, char* outBytes, uint64_t inSize) const;

  // Where the scanner is installed relative to the host libraries:
  // <folder of the host library>/../libexec/keelson/keelson-plugin-scanner,
  // and on Windows the folder of the host's DLLs (without ".exe").
  static std::string InstalledProgram();

  // ---- the scanner's side of the channel ----------------------------------
  // The value of "--channel" as the scanner received it; false if not one.
  static bool ParseChannel(const char* inText, intptr_t& outChannel);
  // Blocking: false at the end of the channel or on an error.
  static bool ChildRead(intptr_t inChannel, char* outBytes, size_t inMax, size_t& outCount);
  static bool ChildWrite(intptr_t inChannel, const std::string& inBytes);
  // What the scanner sets up before it loads anything: no error dialogs,
  // no signal from a channel whose host went away.
  static void ChildSetUp();
  // What a probe may leave behind in the scanner for the next plug-in's
  // probe to meet: threads, child processes, libraries, signal handlers.
  struct ChildState {
    size_t threads = 0;
    size_t libraries = 0;
    bool children = false;
    uint64_t handlers = 0;  // a digest of every signal's action (POSIX), but the fault signals the guard owns
  };
  static ChildState ChildSnapshot();
  // Whether the probe between the two snapshots left anything behind
  // beyond the one library it was about.
  static bool LeftBehind(const ChildState& inBefore, const ChildState& inAfter) {
    return inAfter.threads > inBefore.threads || inAfter.libraries > inBefore.libraries + 1 ||
           (inAfter.children && !inBefore.children) || inAfter.handlers != inBefore.handlers;
  }
  // What the scanner puts back after a conversion's plug-in code, before it
  // hands the project back: the file size limit it started with, no alarm
  // pending.
  static void ChildAfterPluginCode();
  // Ends the scanner without running anything a plug-in library left
  // (static destructors, exit handlers).
  [[noreturn]] static void ChildExit(int inStatus);

 private:
  struct Platform;
  explicit ScannerProcess(std::unique_ptr<Platform> inPlatform);
  std::unique_ptr<Platform> mPlatform;
};

}  // namespace refhost
