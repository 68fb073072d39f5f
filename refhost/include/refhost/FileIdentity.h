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

// What makes a folder that folder, whatever it is called: device and inode
// on POSIX, volume serial number and file ID on Windows. So a folder named
// twice (by a link, by case on a case-blind volume, by its 8.3 short name,
// in the "\\?\" form) is known to be one folder.
struct FolderID {
  uint64_t device = 0;
  uint64_t fileID = 0;
  bool operator==(const FolderID& inOther) const { return device == inOther.device && fileID == inOther.fileID; }
};

// Whether inPath leads to a folder that exists, links followed; its
// identity in outID when given (left as it is when not a folder). On
// Windows every form of path is taken, "\\?\" and long paths too.
HOST_API bool IsFolder(const std::string& inPath, FolderID* outID = nullptr);

// inPath made absolute against the working folder, as the system resolves
// it; a path in the "\\?\" or "\\.\" form as it is (the C++ library takes
// those apart on Windows). inPath itself when it cannot be resolved.
HOST_API std::string AbsolutePath(const std::string& inPath);

// Why the file cannot be read, in words ("no such file or directory", "it is
// a folder", "not a regular file"); empty when it can.
HOST_API std::string ReadProblem(const std::string& inPath);

}  // namespace refhost
