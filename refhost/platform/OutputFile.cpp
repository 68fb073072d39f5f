/*
 * Writes a whole byte string to a path so that an existing regular file is either replaced
 * completely or left as it was. The destination is classified first: a regular or absent one gets
 * a temporary file in the same folder, which is filled, flushed, closed and then renamed over the
 * name, while a device, pipe or similar target is written in place. Private files for the host's
 * own use take a separate route into the system's temporary folder. Writes to a given path report
 * failure by returning false with a message in outError.
 */
#include "refhost/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "OutputRules.h"
#include "refhost/FileIdentity.h"
#include "refhost/TextConversion.h"

#if defined(_WIN32)
#include <windows.h>

#include "ProjectConverterFileNames.h"
#include "WindowsPath.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace refhost {

namespace fs = std::filesystem;
using namespace output;

bool OutputFile::FolderExists(const std::string& inPath) {
#if defined(_WIN32)
  // A "\\.\" path names a device, which is in no folder.
  std::wstring path;
  if (winpath::SystemForm(inPath, path) && winpath::IsDevicePath(path)) return true;
#endif
  fs::path parent = PathFromNative(inPath).parent_path();
  // A bare name such as "out.txt" has an empty parent and means the current folder.
  if (parent.empty()) parent = ".";
  return IsFolder(NativeFromPath(parent));
}

// Empty means that no problem was found. On Windows a path that cannot be converted also gives
// empty, and Write then goes on to classify it.
std::string OutputFile::NameProblem(const std::string& inPath) {
#if defined(_WIN32)
  UTF16String wide;
  if (!NativePathToUTF16(inPath, wide)) return std::string();
  const char* problem =
      ProjectConverterWindowsNameProblem(reinterpret_cast<const ProjectConverterChar16*>(wide.c_str()));
  return problem != nullptr ? problem : std::string();
#else
  (void)inPath;
  return std::string();
#endif
}

#if defined(_WIN32)

namespace {

// Leaves the system's last error for the caller to read on failure. An empty string succeeds
// without any write.
bool WriteAll(HANDLE inFile, const std::string& inBytes) {
  for (size_t done = 0; done < inBytes.size();) {
    // WriteFile takes a 32-bit count, so the bytes go in pieces of at most 1 GiB: 2.5 GiB takes at
    // least three calls.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(inBytes.size() - done, 1u << 30));
    DWORD written = 0;
    // A write that reports success but takes no bytes counts as a failure, since the loop would
    // otherwise never end.
    if (!::WriteFile(inFile, inBytes.data() + done, piece, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// A device, a console or a pipe, as it is: opened as it exists, never made
// or truncated.
bool WriteThrough(const std::string& inPath, const std::wstring& inTarget, const std::string& inBytes,
                  std::string& outError) {
  HANDLE file = ::CreateFileW(inTarget.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    outError = SystemErrorText(inPath, ::GetLastError());
    return false;
  }
  const bool ok = WriteAll(file, inBytes);
  // Read before CloseHandle, which may change it.
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  if (!ok) outError = SystemErrorText(inPath, error);
  return ok;
}

// A new file beside inTarget, with the old one's kept attributes, that
// takes its place once complete.
bool Replace(const std::string& inPath, const std::wstring& inTarget, DWORD inOldAttributes, const std::string& inBytes,
             std::string& outError) {
  // The separator stays in the folder, so "C:\a\b.txt" gives "C:\a\" and a name can be appended
  // directly. The temporary file must be on the target's volume, because MoveFileExW without
  // MOVEFILE_COPY_ALLOWED does not move a file between volumes.
  const size_t slash = inTarget.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : inTarget.substr(0, slash + 1);
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring temp;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    const UTF16String name = FromUTF8(RandomName("new") + ".tmp");
    temp = folder + std::wstring(name.begin(), name.end());
    // CREATE_NEW never opens a file that is already there, and the share mode of 0 keeps others
    // from opening the half-written one.
    file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name that is taken is worth another random one; other errors would come back each
    // time.
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    outError = SystemErrorText(inPath, ::GetLastError());
    return false;
  }
  // Holds the first failure, and the attribute and move steps run only while it is 0. The handle
  // is closed in either case, and before the move, which would otherwise meet a sharing violation
  // from this very handle.
  DWORD error = 0;
  if (!WriteAll(file, inBytes) || !::FlushFileBuffers(file)) error = ::GetLastError();
  if (!::CloseHandle(file) && error == 0) error = ::GetLastError();
  // An inOldAttributes of 0 means that there was no old file, so the new one keeps its default
  // attributes.
  if (error == 0 && inOldAttributes != 0 &&
      !::SetFileAttributesW(temp.c_str(), WithKeptAttributes(::GetFileAttributesW(temp.c_str()), inOldAttributes)))
    error = ::GetLastError();
  // Until this call succeeds the old file is untouched under its name. MOVEFILE_WRITE_THROUGH
  // makes the call wait until the move has reached the disk.
  if (error == 0 && !::MoveFileExW(temp.c_str(), inTarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = ::GetLastError();
  if (error != 0) {
    outError = SystemErrorText(inPath, error);
    ::SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool OutputFile::Write(const std::string& inPath, const std::string& inBytes, std::string& outError) {
  if (const std::string problem = NameProblem(inPath); !problem.empty()) {
    outError = "cannot write " + inPath + ": " + problem;
    return false;
  }
  const Destination destination = Classify(inPath);
  switch (destination.kind) {
    case Destination::Kind::kThrough:
      return WriteThrough(inPath, destination.target, inBytes, outError);
    case Destination::Kind::kAbsent:
      return Replace(inPath, destination.target, 0, inBytes, outError);
    case Destination::Kind::kRegular:
      // Refused before a temporary file is made.
      if ((destination.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        outError = ReadOnlyText(inPath);
        return false;
      }
      return Replace(inPath, destination.target, destination.attributes, inBytes, outError);
    case Destination::Kind::kFolder:
      outError = "cannot write " + inPath + ": it is a folder";
      return false;
    case Destination::Kind::kUnreachable:
    default:
      outError = SystemErrorText(inPath, destination.error);
      return false;
  }
}

namespace {

// 1: made and written; 0: the name exists; -1: another failure.
int CreatePrivate(const std::string& inPath, const std::string& inBytes) {
  const fs::path path = PathFromNative(inPath);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS ? 0 : -1;
  const bool ok = WriteAll(file, inBytes);
  // CloseHandle is the left operand so that it runs even when the write failed.
  return ::CloseHandle(file) && ok ? 1 : -1;
}

}  // namespace
#else

namespace {

// The open descriptor a path names (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), or -1.
int NamedDescriptor(const std::string& inPath) {
  // "/dev/fd/12" gives 12, while "/dev/fd/" and "/dev/fd/3x" give -1. The limit of nine digits
  // keeps the value at or below 999999999, which fits an int, so atoi cannot overflow.
  if (inPath == "/dev/stdout") return 1;
  if (inPath == "/dev/stderr") return 2;
  std::string number;
  if (StartsWith(inPath, "/dev/fd/")) number = inPath.substr(8);
  if (StartsWith(inPath, "/proc/self/fd/")) number = inPath.substr(14);
  if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(number.c_str());
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On failure errno is left for the caller.
bool WriteAll(int inFD, const std::string& inBytes) {
  size_t done = 0;
  while (done < inBytes.size()) {
    const ssize_t n = ::write(inFD, inBytes.data() + done, inBytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// In place: through the descriptor the path names, or opened (and, if it
// is a regular file, truncated) as a shell's redirection would.
bool WriteDirectly(const std::string& inPath, const std::string& inBytes, std::string& outError) {
  const int named = NamedDescriptor(inPath);
  // The descriptor belongs to the process and stays open. Writing through it continues at its
  // current position, whereas opening the path again could truncate a redirected file.
  if (named >= 0) {
    std::fflush(nullptr);  // what the host printed before comes first
    if (!WriteAll(named, inBytes)) {
      outError = ErrnoText(inPath);
      return false;
    }
    return true;
  }
  const int fd = ::open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    outError = ErrnoText(inPath);
    return false;
  }
  const bool ok = WriteAll(fd, inBytes);
  // close may overwrite errno, and the write's error is the one to report. A failing close counts
  // too, since some file systems report a delayed write error only there.
  const int savedErrno = errno;
  if (::close(fd) != 0 || !ok) {
    if (!ok) errno = savedErrno;
    outError = ErrnoText(inPath);
    return false;
  }
  return true;
}

// A new file beside inTarget that takes its place once complete.
bool Replace(const std::string& inShownPath, const std::string& inTarget, const struct stat* inExisting,
             const std::string& inBytes, std::string& outError) {
  // The same folder means the same file system, in the ordinary case, which rename requires.
  // "/a/b.txt" gives "/a/", a bare name an empty folder.
  const size_t slash = inTarget.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : inTarget.substr(0, slash + 1);
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + RandomName("new") + ".tmp";
    // Until it has the old file's mode, nobody else may read the new one.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, inExisting != nullptr ? 0600 : 0666);
    // O_EXCL makes open fail with EEXIST on a taken name; only then is another name tried.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    outError = ErrnoText(inShownPath);
    return false;
  }
  // Holds the first failure as text, made at once because later calls change errno.
  std::string failure;
  // The bytes must be on the disk before the rename, or a system crash could leave the target's
  // name on an incomplete file.
  if (!WriteAll(fd, inBytes) || ::fsync(fd) != 0) failure = ErrnoText(inShownPath);
  // Done while the file still has its temporary name, so that it never appears at the target with
  // the wrong owner or mode. Without an old file it keeps 0666 less the umask.
  if (failure.empty() && inExisting != nullptr &&
      !KeepOwnerAndMode(fd, inExisting->st_uid, inExisting->st_gid, inExisting->st_mode))
    failure = ErrnoText(inShownPath);
  if (::close(fd) != 0 && failure.empty()) failure = ErrnoText(inShownPath);
  // rename replaces the name in one step: another process opening it gets the old file or the
  // complete new one.
  if (failure.empty() && ::rename(temp.c_str(), inTarget.c_str()) != 0) failure = ErrnoText(inShownPath);
  if (!failure.empty()) {
    outError = failure;
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// 1: made and written; 0: the name exists; -1: another failure.
int CreatePrivate(const std::string& inPath, const std::string& inBytes) {
  const int fd = ::open(inPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  const bool ok = WriteAll(fd, inBytes);
  // close comes first so that the descriptor is released even after a failed write.
  return ::close(fd) == 0 && ok ? 1 : -1;
}

}  // namespace

bool OutputFile::Write(const std::string& inPath, const std::string& inBytes, std::string& outError) {
  const Destination destination = Classify(inPath);
  switch (destination.kind) {
    case Destination::Kind::kThrough:
      return WriteDirectly(destination.target, inBytes, outError);
    case Destination::Kind::kAbsent:
      return Replace(inPath, destination.target, nullptr, inBytes, outError);
    case Destination::Kind::kRegular:
      // The old file's stat goes along so that Replace can carry over its owner and mode.
      return Replace(inPath, destination.target, &destination.st, inBytes, outError);
    case Destination::Kind::kFolder:
      outError = "cannot write " + inPath + ": it is a folder";
      return false;
    case Destination::Kind::kUnreachable:
    default:
      // ErrnoText is given no error code, so the one stored by Classify goes into errno first.
      errno = destination.error;
      outError = ErrnoText(inPath);
      return false;
  }
}

#endif

// Returns the new file's path, or an empty string on failure. On success nothing here removes the
// file; that is left to the caller.
std::string OutputFile::WritePrivate(const std::string& inBytes) {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return std::string();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string path = NativeFromPath(folder / RandomName("project"));
    const int made = CreatePrivate(path, inBytes);
    if (made > 0) return path;
    // The file may have been made but not fully written, so it is removed. The outcome of the
    // removal is ignored, as the call fails either way.
    if (made < 0) {
      fs::remove(PathFromNative(path), ec);
      return std::string();
    }
  }
  return std::string();
}

}  // namespace refhost
