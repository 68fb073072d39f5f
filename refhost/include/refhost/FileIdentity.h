// Which file a path leads to, and whether it changed: the identity the
// system gives a file (device and inode on POSIX, volume and file ID on
// Windows) with its size and times. Links are followed. Paths are the
// system's form: bytes on POSIX, UTF-8 on Windows.
#pragma once

#include <cstdint>
#include <string>

#include "HostAPI.h"

namespace refhost {

struct FileStamp {
  bool exists = false;
  bool regular = false;
  uint64_t device = 0;
  uint64_t fileID = 0;
  uint64_t size = 0;
  int64_t modifiedNanoseconds = 0;  // since 1970
  int64_t changedNanoseconds = 0;
  bool operator==(const FileStamp& inOther) const {
    return exists == inOther.exists && regular == inOther.regular && device == inOther.device &&
           fileID == inOther.fileID && size == inOther.size && modifiedNanoseconds == inOther.modifiedNanoseconds &&
           changedNanoseconds == inOther.changedNanoseconds;
  }
};

// Nothing but exists and regular for anything that is not a regular file.
HOST_API FileStamp StampOf(const std::string& inPath);

// Whether two paths lead to one existing regular file, by any name or link.
HOST_API bool SameFile(const std::string& inFirst, const std::string& inSecond);

// Why the file cannot be read, in words ("no such file or directory", "it is
// a folder", "not a regular file"); empty when it can.
HOST_API std::string ReadProblem(const std::string& inPath);

}  // namespace refhost
