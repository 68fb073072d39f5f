#pragma once

#include <string>
#include <utility>
#include <vector>

// Runs keelson-host as a child process and collects what it printed.
struct HostRun {
  int exitCode = -1;  // -1 when it did not exit normally
  int signal = 0;     // the signal that ended it, if any
  std::string out;
  std::string err;
  // err with its line ends as on POSIX (on Windows standard error is a
  // text stream, which ends lines with CR LF).
  std::string ErrLines() const;
};

// Any program of the build, the same way.
HostRun RunProgram(const std::string& inProgram, const std::vector<std::string>& inArguments,
                   const std::vector<std::pair<std::string, std::string>>& inEnvironment = {});

HostRun RunHost(const std::vector<std::string>& inArguments,
                const std::vector<std::pair<std::string, std::string>>& inEnvironment = {});

std::string ReadFile(const std::string& inPath);
void WriteFile(const std::string& inPath, const std::string& inBytes);
bool FileExists(const std::string& inPath);

// A new, empty folder of the test's own under the temporary folder, named
// inPrefix plus a random number (generic form); empty if none could be made.
std::string MakeTestFolder(const std::string& inPrefix);

// A plug-in file name with the platform's library suffix, which is what the
// host's scan takes.
std::string Lib(const std::string& inStem);
