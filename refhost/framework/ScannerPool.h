// Probes plug-in files through keelson-plugin-scanner processes, a few side
// by side. Each scanner serves many files; one that dies, overruns the time
// limit, answers with a malformed message or reports a caught fault is
// replaced, and the file it was probing gets the failure. The outcomes come
// back in the order of the files, whatever the number of scanners.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "refhost/ScannerProtocol.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

class ScannerPool {
 public:
  struct Settings {
    std::string program;  // the scanner's path
    unsigned scanners = 1;
    std::chrono::milliseconds timeLimit{10000};  // per probe
  };
  struct Result {
    ScannerProtocol::Outcome outcome;  // the entry's path is the file's
    // False when the failure is the host's, not the plug-in's (the scanner
    // cannot be started): such a result is not remembered.
    bool remember = true;
  };

  explicit ScannerPool(Settings inSettings) : mSettings(std::move(inSettings)) {}

  std::vector<Result> ProbeAll(const std::vector<velmar::utility::UTF16String>& inPaths);

  // "10 s", "1.5 s": how the limit reads in a failure's reason.
  static std::string LimitText(std::chrono::milliseconds inLimit);

 private:
  Settings mSettings;
};

}  // namespace refhost
