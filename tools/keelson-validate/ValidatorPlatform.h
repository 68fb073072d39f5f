// What the validator needs from the operating system, in one place: loading
// the plug-in, running a check in a child process with a time limit, and
// counting the process's open descriptors. ValidatorPlatformPosix.cpp and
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
};

// Runs this program again with inArguments and waits at most inTimeoutMs;
// a child still running then is killed (with whatever it started).
ChildOutcome RunChild(const std::vector<std::string>& inArguments, int inTimeoutMs);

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
