#pragma once

#include <string>

namespace keelsonhost {

// Writes a whole file atomically: a temporary file beside the target, then a
// rename over it, so a reader never sees a partial file and a failed write
// leaves nothing behind.
class FileOutput {
 public:
  static bool WriteAtomically(const std::string& inPath, const std::string& inBytes, std::string& outError);
  // Whether the folder that would hold inPath exists.
  static bool FolderExists(const std::string& inPath);
  // Whether inPath names a regular file that can be opened for reading.
  static bool IsReadableFile(const std::string& inPath);
};

}  // namespace keelsonhost
