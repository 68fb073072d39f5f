// Where a conversion's output goes, and how it gets there: the one set of
// rules for keelson-host's `open -o` and the runtime's saves. Paths are the
// system's form (bytes on POSIX, UTF-8 on Windows).
#pragma once

#include <cstdint>
#include <string>

#include "HostAPI.h"

namespace refhost {

// A regular file is replaced atomically: the bytes go to a new file beside
// it, which is flushed to the disk and renamed over it, so a reader never
// sees part of a file and a failed write leaves the old one as it was. The
// new file keeps the old one's mode, and its owner and group where the
// process may set them. A hard link is therefore split, as editors and
// `sed -i` split it: the other names keep the old contents.
//
// A symlink is followed to the file it names, and that file is replaced.
//
// Anything that exists and is not a regular file (a device, a FIFO, a
// socket) is written directly, and so is every path under /dev/ and
// /proc/self/fd/: replacing /dev/null or a FIFO would break it for everyone
// else. /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are written
// through the descriptor they name, so a log that standard output appends
// to is appended to, not truncated.
//
// On Windows the same rules in its terms: a "\\.\" path (NUL, a pipe, a
// device) and whatever is no file on a disk (a console) are written
// through, opened as they exist; every form of path is taken, "\\?\" and
// long paths too. The new file keeps the old one's hidden, system, archive
// and not-indexed attributes. A read-only file is refused, as Windows
// refuses to replace it, rather than have its attribute cleared.
class OutputFile {
 public:
  HOST_API static bool Write(const std::string& inPath, const std::string& inBytes, std::string& outError);
  // Whether the folder that would hold inPath exists.
  HOST_API static bool FolderExists(const std::string& inPath);
  // Why Windows would take inPath for something other than the file it
  // names (a reserved device name, a trailing dot or space), or empty. Always
  // empty on POSIX, where such names are files like any other.
  HOST_API static std::string NameProblem(const std::string& inPath);
  // A new file in the temporary folder that only this user may read (mode
  // 0600 on POSIX), holding inBytes: its path, or empty when none could be
  // made. The caller removes it.
  HOST_API static std::string WritePrivate(const std::string& inBytes);
};

}  // namespace refhost
