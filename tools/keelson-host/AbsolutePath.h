// Paths the user gave, made absolute before any plug-in code runs: a
// plug-in that changes the working folder during a conversion must not
// send the output, or the source of a save, somewhere else.
#pragma once

#include <string>

namespace keelsonhost {

class AbsolutePath {
 public:
  // inPath against the working folder as it is now; empty stays empty.
  // POSIX: the folder's name, '/', then the path's bytes as given (nothing
  // resolved, so the kernel finds the same file). Windows: as the system
  // makes a full path (device names and \\?\ paths as they are).
  static std::string Of(const std::string& inPath);
};

}  // namespace keelsonhost
