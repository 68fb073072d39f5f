// Listing a plug-in folder: its library files, each with the size,
// modification time, file ID and change time that tell whether a cache
// entry for it is current.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace refhost {

class PluginFolder {
 public:
  struct File {
    std::string path;  // UTF-8, the folder's path joined with the file's name
    std::string name;  // UTF-8, without the folder
    uint64_t size = 0;
    int64_t modifiedNanoseconds = 0;
    // What no user can set (see PluginCache::Entry): POSIX: the inode and
    // st_ctim; Windows: the file ID and the change time. 0 where unknown.
    uint64_t fileID = 0;
    int64_t changedNanoseconds = 0;
    // Windows: the name of an earlier file of the folder (in the order
    // below) whose name differs from this one only in case, as on a
    // case-sensitive folder. The loader knows libraries by name without
    // regard to case, so it would give that file's library for this one.
    // Empty when there is none, and always on POSIX.
    std::string sameNameAs;
  };

  // The regular files in inFolder (an absolute path, UTF-8; links are
  // followed) whose names end in inSuffix and are longer than it, sorted by
  // name byte by byte, so every run and every machine offers them in the
  // same order. False, with the system's message, when the folder cannot be
  // read; a file that cannot be looked at is left out. outOthers, when
  // given, receives the paths of the other entries that may be regular
  // files (names not starting with a dot), unsorted and not looked at.
  static bool List(const std::string& inFolder, const std::string& inSuffix, std::vector<File>& outFiles,
                   std::string& outError, std::vector<std::string>* outOthers = nullptr);
};

}  // namespace refhost
