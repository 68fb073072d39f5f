// What the writer of output files and the guard of a save's destination
// share: the rules that say what a destination is and how a new file takes
// an old one's place. Private to the platform layer.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace refhost {
namespace output {

// A hidden name of the host's own beside a file, ".keelson-KIND-" and 64
// random bits: no other writer picks it.
std::string RandomName(const char* inKind);

#if !defined(_WIN32)

bool StartsWith(const std::string& inText, const char* inPrefix);

// "cannot write PATH: " and the system's words for errno.
std::string ErrnoText(const std::string& inPath);

// The old file's owner and group on an open file, where the process may
// set them (the group alone where it belongs to it), and its mode; setuid
// and setgid bits only when both came across, so no one gains a set-id file
// of another owner. False, with errno, when the mode cannot be set.
bool KeepOwnerAndMode(int inFD, uid_t inOwner, gid_t inGroup, mode_t inMode);

// What a destination is, by the rules of the header: written through,
// replaced (a regular file, or none yet), a folder, or not to be reached.
struct Destination {
  enum class Kind { kThrough, kAbsent, kRegular, kFolder, kUnreachable } kind = Kind::kUnreachable;
  std::string target;  // the file the path names, links followed
  struct stat st {};   // kRegular
  int error = 0;       // kUnreachable: errno
};

// What the path leads to: paths under /dev/ and /proc/self/fd/ and
// anything that is not a regular file are written through, symlinks are
// followed.
Destination Classify(const std::string& inPath);

#else

// What a destination is, by the rules of the header: written through (a
// "\\.\" path, a console, a pipe), replaced (a regular file, or none
// yet), a folder, or not to be reached.
struct Destination {
  enum class Kind { kThrough, kAbsent, kRegular, kFolder, kUnreachable } kind = Kind::kUnreachable;
  std::wstring target;   // the system's form of the file the path names, links followed
  DWORD attributes = 0;  // kRegular
  DWORD error = 0;       // kUnreachable: the system's code
};

// What the path leads to, looked at through the system's own calls (every
// form of path; a pipe is never opened to be looked at).
Destination Classify(const std::string& inPath);

// Which of an old file's attributes the new file that replaces it takes:
// hidden, system, archive and not-indexed. A read-only file is not
// replaced at all (see ReadOnlyText).
DWORD KeptAttributes(DWORD inOldAttributes);
// inNow (a new file's attributes) with inOld's kept ones put on.
DWORD WithKeptAttributes(DWORD inNow, DWORD inOld);

// "cannot write PATH: " and the system's words for inCode.
std::string SystemErrorText(const std::string& inPath, DWORD inCode);
// Why a read-only destination is refused: Windows itself lets nobody
// replace or change a read-only file until its attribute is cleared, so
// the host does not clear it behind the user's back.
std::string ReadOnlyText(const std::string& inPath);

#endif

}  // namespace output
}  // namespace refhost
