#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostSession.h"

namespace keelsonhost {

enum ExitCode : int {
  kExitSuccess = 0,
  kExitConverterFailed = 1,  // the plug-in failed or crashed
  kExitUsageOrIO = 2,
  kExitNoConverter = 3,
  kExitCancelled = 4,
  kExitInterrupted = 130,  // Ctrl-C
};

// What open and save share: how long the plug-in may take, and whether
// progress is shown.
struct ConversionOptions {
  double timeLimitSeconds = 0;  // 0: none
  bool progress = false;        // --progress: always
  bool noProgress = false;      // --no-progress: never
};

struct OpenOptions {
  std::string file;
  std::string output;  // empty: standard output
  bool silent = false;
  int32_t priorityLimit = 268435455;
  ConversionOptions conversion;
};

struct SaveOptions {
  std::string source;
  std::string destination;
  std::string guid;  // empty: a new random one
  bool silent = false;
  ConversionOptions conversion;
};

struct WhichOptions {
  std::string file;
  bool save = false;
  int32_t priorityLimit = 268435455;
  bool json = false;
};

// The commands; each returns the process's exit code and prints its own
// one-line messages to stderr.
int ListCommand(HostSession& ioSession, bool inJson, bool inAll);
int FiltersCommand(HostSession& ioSession, bool inJson);
int OpenCommand(HostSession& ioSession, const OpenOptions& inOptions);
int SaveCommand(HostSession& ioSession, const SaveOptions& inOptions);
int WhichCommand(HostSession& ioSession, const WhichOptions& inOptions);
int InspectCommand(HostSession& ioSession, const std::string& inFile, bool inJson);

}  // namespace keelsonhost
