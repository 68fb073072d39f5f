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
};

HostRun RunHost(const std::vector<std::string>& inArguments,
                const std::vector<std::pair<std::string, std::string>>& inEnvironment = {});

std::string ReadFile(const std::string& inPath);
void WriteFile(const std::string& inPath, const std::string& inBytes);
bool FileExists(const std::string& inPath);
