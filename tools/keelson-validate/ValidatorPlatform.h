// What the validator needs from the operating system, in one place: loading
// the plug-in, running a check in a child process with a time limit, the
// process state a plug-in must leave as it was, and counting the process's
// open descriptors. ValidatorPlatformPosix.cpp and
// ValidatorPlatformWindows.cpp implement it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keelsonvalidate {

// Loads a library and finds one exported function; null with a message
// when either fails. The library stays loaded until the process ends.
void* LoadPluginLibrary(const std::string& inUTF8Path, std::string& outError);
void* FindExport(void* inLibrary, const char* inName);

struct ChildOutcome {
  bool started = false;
  bool timedOut = false;
  bool exited = false;  // ended by returning or exit()
  int exitCode = 0;
  int signal = 0;          // POSIX: the signal that ended it
  uint32_t faultCode = 0;  // Windows: the exception code it ended with
  std::string startError;  // when not started
  std::string result;      // what it wrote to its result channel
};

// Runs this program again with inArguments and "--result-channel N" after
// them, and waits at most inTimeoutMs. The child is a process tree of its
// own: a child still running then is ended with whatever it started, and
// so is what it started once it ends. Its standard output and error are
// pipes of its own, copied to this process's standard error while it runs
// and let go when it ends, so nothing it started can hold this process's
// output open; its standard input is the null device. The result comes
// through a pipe, which a file-size limit the plug-in left does not reach.
ChildOutcome RunChild(const std::vector<std::string>& inArguments, int inTimeoutMs);

// In the child: inBytes to the result channel named by "--result-channel".
bool WriteResult(const std::string& inChannel, const std::string& inBytes);

// Descriptors (POSIX) or handles (Windows) open in this process now.
int CountOpenDescriptors();

// The state of the whole process that a plug-in may change and must leave
// as it found it, each part as a text to compare and to show. Empty where
// a platform has no such thing or does not tell it.
struct ProcessState {
  std::string workingFolder;
  std::string umask;          // "0022": POSIX, read where the kernel tells it (setting it to read it would change it)
  std::string locale;         // the C locale, setlocale(LC_ALL, NULL)
  std::string streams[3];     // what standard input, output and error are
  std::string fileSizeLimit;  // POSIX: RLIMIT_FSIZE, "soft/hard"
  std::string alarmTimer;     // POSIX: the real-time interval timer, "off" or "running"
  // POSIX: each signal's disposition ("default", "ignored", "a handler at
  // 0x..."), by number; empty where none is read.
  std::vector<std::string> signals;
  int threads = 0;  // threads of the process; 0 when unknown
};
ProcessState CaptureProcessState();
// Puts back what can be put back of inState (working folder, umask, locale,
// the file-size limit as far as the hard limit still allows), so the check
// that found a change can still write its result.
void RestoreProcessState(const ProcessState& inState);
// The signal's name ("SIGSEGV"), or its number.
std::string SignalText(int inSignal);

// Points standard output at standard error, so what a plug-in prints never
// mixes with the validator's report.
void RedirectStdoutToStderr();

// A new empty folder under the system's temporary folder, or empty.
std::string MakeTemporaryFolder();

// The arguments as UTF-8 (on Windows read from the wide command line).
std::vector<std::string> Arguments(int argc, char** argv);

}  // namespace keelsonvalidate
