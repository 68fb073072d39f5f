/*
 * Decides how an output path has to be written and carries an old file's traits over to its
 * replacement, in a POSIX half and a Windows half picked at build time. In both, Classify starts
 * from a Destination of kind kUnreachable and sets another kind only once the path's form or a
 * system call has shown it, so an early return after a failure reports an unreachable destination
 * with its error code.
 */
#include "OutputRules.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#if defined(_WIN32)
#include "WindowsPath.h"
#else
#include <unistd.h>

#include <climits>
#endif

namespace refhost {
namespace output {

std::string RandomName(const char* inKind) {
  std::random_device seed;
  char bits[17];
  // Each draw is padded to eight hex digits, so 0x2a and 0x1 give 0000002a00000001; sixteen digits
  // and the NUL fill the 17 bytes.
  std::snprintf(bits, sizeof bits, "%08x%08x", static_cast<unsigned>(seed()), static_cast<unsigned>(seed()));
  return std::string(".keelson-") + inKind + "-" + bits;
}

#if !defined(_WIN32)

bool StartsWith(const std::string& inText, const char* inPrefix) {
  return inText.compare(0, std::strlen(inPrefix), inPrefix) == 0;
}

namespace {

// Paths that are always written directly, never replaced.
bool IsDirectPath(const std::string& inPath) {
  return StartsWith(inPath, "/dev/") || StartsWith(inPath, "/proc/self/fd/");
}

// The file a path finally names once symlinks are followed (it may not
// exist yet: a dangling link names the file it would create). False, with
// errno, when the links loop or cannot be read.
bool FollowLinks(const std::string& inPath, std::string& outTarget) {
  outTarget = inPath;
  // At most 40 links are followed; a loop would otherwise never end.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // A failed lstat also counts as success: a missing name is a valid answer, and other errors
    // are left to Classify's stat.
    if (::lstat(outTarget.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(outTarget.c_str(), &link[0], link.size());
    if (n < 0) return false;
    link.resize(static_cast<size_t>(n));
    if (!link.empty() && link[0] != '/') {
      // A relative link counts from the folder that holds it: /a/b/out leading to ../c becomes
      // /a/b/../c.
      const size_t slash = outTarget.find_last_of('/');
      link = (slash == std::string::npos ? std::string() : outTarget.substr(0, slash + 1)) + link;
    }
    outTarget = link;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

std::string ErrnoText(const std::string& inPath) { return "cannot write " + inPath + ": " + std::strerror(errno); }

bool KeepOwnerAndMode(int inFD, uid_t inOwner, gid_t inGroup, mode_t inMode) {
  if (::fchown(inFD, inOwner, inGroup) != 0 && ::fchown(inFD, static_cast<uid_t>(-1), inGroup) != 0) {
    // The new file keeps this process's owner and group.
  }
  struct stat now;
  const bool sameOwner = ::fstat(inFD, &now) == 0 && now.st_uid == inOwner && now.st_gid == inGroup;
  // The mode is set after the ownership because fchown may clear set-id bits. An old 04755 stays
  // whole under the same owner and group, and becomes 0755 otherwise.
  return ::fchmod(inFD, inMode & (sameOwner ? 07777 : 01777)) == 0;
}

Destination Classify(const std::string& inPath) {
  Destination found;
  found.target = inPath;
  // Tested before links are followed: /dev/stdout is itself a link on Linux, and could lead to a
  // regular file that would then be replaced.
  if (IsDirectPath(inPath)) {
    found.kind = Destination::Kind::kThrough;
    return found;
  }
  if (!FollowLinks(inPath, found.target)) {
    found.error = errno;
    return found;
  }
  // A link from elsewhere may still lead into /dev/.
  if (IsDirectPath(found.target)) {
    found.kind = Destination::Kind::kThrough;
  } else if (::stat(found.target.c_str(), &found.st) != 0) {
    found.error = errno;
    if (errno == ENOENT) found.kind = Destination::Kind::kAbsent;
  } else if (S_ISDIR(found.st.st_mode)) {
    found.kind = Destination::Kind::kFolder;
  } else {
    found.kind = S_ISREG(found.st.st_mode) ? Destination::Kind::kRegular : Destination::Kind::kThrough;
  }
  return found;
}

#else

Destination Classify(const std::string& inPath) {
  Destination found;
  if (!winpath::SystemForm(inPath, found.target)) {
    found.error = ERROR_INVALID_NAME;
    return found;
  }
  if (winpath::IsDevicePath(found.target)) {
    found.kind = Destination::Kind::kThrough;
    return found;
  }
  HANDLE file = winpath::OpenToLookAt(found.target);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved at once, since the attribute lookup below can overwrite it. A missing folder gives
    // ERROR_PATH_NOT_FOUND and stays kUnreachable.
    found.error = ::GetLastError();
    // Nothing there yet; a link that leads nowhere is not followed to a
    // file of its own making.
    if (found.error == ERROR_FILE_NOT_FOUND && ::GetFileAttributesW(found.target.c_str()) == INVALID_FILE_ATTRIBUTES)
      found.kind = Destination::Kind::kAbsent;
    return found;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    found.kind = Destination::Kind::kThrough;
  } else if (!::GetFileInformationByHandle(file, &info)) {
    found.error = ::GetLastError();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    found.kind = Destination::Kind::kFolder;
  } else {
    found.kind = Destination::Kind::kRegular;
    found.attributes = info.dwFileAttributes;
    // A link: the file it leads to is the one replaced.
    if ((::GetFileAttributesW(found.target.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      std::wstring final(32768, L'\0');
      const DWORD size = ::GetFinalPathNameByHandleW(file, &final[0], static_cast<DWORD>(final.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      // A buffer too small makes the call return the size needed, which this test rejects; the
      // target then keeps the link's own path.
      if (size > 0 && size < final.size()) found.target = final.substr(0, size);
    }
  }
  ::CloseHandle(file);
  return found;
}

DWORD KeptAttributes(DWORD inOldAttributes) {
  return inOldAttributes &
         (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
}

DWORD WithKeptAttributes(DWORD inNow, DWORD inOld) {
  // FILE_ATTRIBUTE_NORMAL stands only alone.
  const DWORD attributes = (inNow & ~FILE_ATTRIBUTE_NORMAL) | KeptAttributes(inOld);
  // NORMAL with an old hidden, read-only file gives HIDDEN alone; with nothing kept the value
  // falls to 0 and NORMAL is put back.
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

std::string SystemErrorText(const std::string& inPath, DWORD inCode) {
  return "cannot write " + inPath + ": " + winpath::SystemMessage(inCode);
}

std::string ReadOnlyText(const std::string& inPath) {
  return "cannot write " + inPath + ": it is read-only (clear its read-only attribute to replace it)";
}

#endif

}  // namespace output
}  // namespace refhost
