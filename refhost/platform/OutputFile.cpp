#include "refhost/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "refhost/Log.h"
#include "refhost/TextConversion.h"

#if defined(_WIN32)
#include <windows.h>

#include "ProjectConverterFileNames.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace refhost {

namespace fs = std::filesystem;

namespace {

// A hidden name of the host's own beside a file, ".keelson-KIND-" and 64
// random bits: no other writer picks it.
std::string RandomName(const char* inKind) {
  std::random_device seed;
  char bits[17];
  std::snprintf(bits, sizeof bits, "%08x%08x", static_cast<unsigned>(seed()), static_cast<unsigned>(seed()));
  return std::string(".keelson-") + inKind + "-" + bits;
}

}  // namespace

bool OutputFile::FolderExists(const std::string& inPath) {
  std::error_code ec;
  fs::path parent = PathFromNative(inPath).parent_path();
  if (parent.empty()) parent = ".";
  return fs::is_directory(parent, ec);
}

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

bool OutputFile::Write(const std::string& inPath, const std::string& inBytes, std::string& outError) {
  if (const std::string problem = NameProblem(inPath); !problem.empty()) {
    outError = "cannot write " + inPath + ": " + problem;
    return false;
  }
  const fs::path target = PathFromNative(inPath);
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (fs::is_directory(status)) {
    outError = "cannot write " + inPath + ": it is a folder";
    return false;
  }
  // Devices (a "\\.\" path, a pipe) are written as they are.
  const bool direct = fs::exists(status) && !fs::is_regular_file(status);
  const fs::path written = direct ? target : fs::path(target.native() + fs::path(RandomName("new") + ".tmp").native());
  {
    std::ofstream out(written, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      outError = "cannot write " + inPath + ": " + std::strerror(errno);
      return false;
    }
    out.write(inBytes.data(), static_cast<std::streamsize>(inBytes.size()));
    out.flush();
    if (!out) {
      outError = "cannot write " + inPath;
      out.close();
      if (!direct) fs::remove(written, ec);
      return false;
    }
  }
  if (direct) return true;
  if (!::MoveFileExW(written.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    outError = "cannot write " + inPath + ": " + std::system_category().message(static_cast<int>(::GetLastError()));
    fs::remove(written, ec);
    return false;
  }
  return true;
}

namespace {

std::string LastErrorText() { return std::system_category().message(static_cast<int>(::GetLastError())); }

// The old file's bytes copied into the file at inTarget, for when the old
// file cannot be renamed back over it: a plug-in that crashed keeps its
// handle to the new file open, without the sharing a rename or delete needs,
// though with the sharing a write needs. False, with the system's error.
bool CopyBack(const fs::path& inAside, const fs::path& inTarget) {
  HANDLE from = ::CreateFileW(inAside.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE) return false;
  HANDLE to = ::CreateFileW(inTarget.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(from);
    ::SetLastError(error);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (DWORD n = 0; ok && ::ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0;) {
    DWORD written = 0;
    ok = ::WriteFile(to, buffer, n, &written, nullptr) && written == n;
  }
  ok = ok && ::SetEndOfFile(to) && ::FlushFileBuffers(to);
  const DWORD error = ::GetLastError();
  ::CloseHandle(to);
  ::CloseHandle(from);
  ::SetLastError(error);
  return ok;
}

}  // namespace

DestinationGuard::DestinationGuard(const std::string& inPath) : mPath(inPath) {
  fs::path target = PathFromNative(inPath);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    const fs::path followed = fs::weakly_canonical(target, ec);
    if (!ec) target = followed;
  }
  mTarget = NativeFromPath(target);
  const fs::file_status status = fs::status(target, ec);
  if (fs::is_directory(status)) {
    mProblem = "cannot write " + inPath + ": it is a folder";
    return;
  }
  if (status.type() == fs::file_type::not_found) {
    mAbsent = true;
    return;
  }
  // A device (a "\\.\" path, a pipe) is written as it is.
  if (fs::exists(status) && !fs::is_regular_file(status)) mThrough = true;
  if (!fs::is_regular_file(status)) return;
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  mMode = attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_NORMAL : attributes;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path aside = target.parent_path() / fs::path(RandomName("old"));
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a name that exists.
    if (::MoveFileExW(target.c_str(), aside.c_str(), 0)) {
      ::SetFileAttributesW(aside.c_str(), mMode | FILE_ATTRIBUTE_HIDDEN);
      mAside = NativeFromPath(aside);
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  mProblem =
      "cannot write " + inPath + ": the file there cannot be moved aside while the plug-in writes: " + LastErrorText();
}

bool DestinationGuard::Written() const {
  std::error_code ec;
  return mThrough || fs::exists(PathFromNative(mPath), ec);
}

bool DestinationGuard::Commit(std::string& outError) {
  if (mSettled || mAside.empty()) {
    mSettled = true;
    return true;
  }
  const fs::path target = PathFromNative(mTarget);
  const fs::path aside = PathFromNative(mAside);
  const DWORD now = ::GetFileAttributesW(target.c_str());
  // The plug-in put its file in place of the link: the file it names stays.
  if (now == INVALID_FILE_ATTRIBUTES) return Restore(outError);
  if (!(now & FILE_ATTRIBUTE_DIRECTORY) && (mMode & FILE_ATTRIBUTE_READONLY) &&
      !::SetFileAttributesW(target.c_str(), now | FILE_ATTRIBUTE_READONLY)) {
    outError = "cannot write " + mPath + ": " + LastErrorText();
    return false;
  }
  mSettled = true;
  ::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!::DeleteFileW(aside.c_str())) {
    Log({LogLevel::kWarning,
         LogTopic::kModule,
         "saved " + mPath + ", but its old file " + mAside + " cannot be removed: " + LastErrorText(),
         {}});
  }
  return true;
}

bool DestinationGuard::Restore(std::string& outError) {
  if (mSettled) return true;
  mSettled = true;
  const fs::path target = PathFromNative(mTarget);
  if (mAbsent) {
    // What the plug-in left where nothing was.
    const DWORD now = ::GetFileAttributesW(target.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && !(now & FILE_ATTRIBUTE_DIRECTORY)) ::DeleteFileW(target.c_str());
    return true;
  }
  if (mAside.empty()) return true;
  const fs::path aside = PathFromNative(mAside);
  ::SetFileAttributesW(aside.c_str(), mMode);
  if (::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD moveError = ::GetLastError();
  if ((moveError == ERROR_SHARING_VIOLATION || moveError == ERROR_ACCESS_DENIED) && CopyBack(aside, target)) {
    ::SetFileAttributesW(target.c_str(), mMode);
    ::SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(aside.c_str());
    return true;
  }
  ::SetLastError(moveError);
  ::SetFileAttributesW(aside.c_str(), mMode | FILE_ATTRIBUTE_HIDDEN);
  outError = "the old " + mPath + " cannot be put back (" + LastErrorText() + "); it is kept as " + mAside;
  return false;
}

#else

namespace {

bool StartsWith(const std::string& inText, const char* inPrefix) {
  return inText.compare(0, std::strlen(inPrefix), inPrefix) == 0;
}

// Paths that are always written directly, never replaced.
bool IsDirectPath(const std::string& inPath) {
  return StartsWith(inPath, "/dev/") || StartsWith(inPath, "/proc/self/fd/");
}

// The open descriptor a path names (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N), or -1.
int NamedDescriptor(const std::string& inPath) {
  if (inPath == "/dev/stdout") return 1;
  if (inPath == "/dev/stderr") return 2;
  std::string number;
  if (StartsWith(inPath, "/dev/fd/")) number = inPath.substr(8);
  if (StartsWith(inPath, "/proc/self/fd/")) number = inPath.substr(14);
  if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(number.c_str());
}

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

std::string ErrnoText(const std::string& inPath) { return "cannot write " + inPath + ": " + std::strerror(errno); }

// In place: through the descriptor the path names, or opened (and, if it
// is a regular file, truncated) as a shell's redirection would.
bool WriteDirectly(const std::string& inPath, const std::string& inBytes, std::string& outError) {
  const int named = NamedDescriptor(inPath);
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
  const int savedErrno = errno;
  if (::close(fd) != 0 || !ok) {
    if (!ok) errno = savedErrno;
    outError = ErrnoText(inPath);
    return false;
  }
  return true;
}

// The file a path finally names once symlinks are followed (it may not
// exist yet: a dangling link names the file it would create). False, with
// errno, when the links loop or cannot be read.
bool FollowLinks(const std::string& inPath, std::string& outTarget) {
  outTarget = inPath;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(outTarget.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(outTarget.c_str(), &link[0], link.size());
    if (n < 0) return false;
    link.resize(static_cast<size_t>(n));
    if (!link.empty() && link[0] != '/') {
      const size_t slash = outTarget.find_last_of('/');
      link = (slash == std::string::npos ? std::string() : outTarget.substr(0, slash + 1)) + link;
    }
    outTarget = link;
  }
  errno = ELOOP;
  return false;
}

// The old file's owner and group on an open file, where the process may
// set them (the group alone where it belongs to it), and its mode; setuid
// and setgid bits only when both came across, so no one gains a set-id file
// of another owner. False, with errno, when the mode cannot be set.
bool KeepOwnerAndMode(int inFD, uid_t inOwner, gid_t inGroup, mode_t inMode) {
  if (::fchown(inFD, inOwner, inGroup) != 0 && ::fchown(inFD, static_cast<uid_t>(-1), inGroup) != 0) {
    // The new file keeps this process's owner and group.
  }
  struct stat now;
  const bool sameOwner = ::fstat(inFD, &now) == 0 && now.st_uid == inOwner && now.st_gid == inGroup;
  return ::fchmod(inFD, inMode & (sameOwner ? 07777 : 01777)) == 0;
}

// What a destination is, by the rules of the header: written through,
// replaced (a regular file, or none yet), a folder, or not to be reached.
struct Destination {
  enum class Kind { kThrough, kAbsent, kRegular, kFolder, kUnreachable } kind = Kind::kUnreachable;
  std::string target;  // the file the path names, links followed
  struct stat st {};   // kRegular
  int error = 0;       // kUnreachable: errno
};

Destination Classify(const std::string& inPath) {
  Destination found;
  found.target = inPath;
  if (IsDirectPath(inPath)) {
    found.kind = Destination::Kind::kThrough;
    return found;
  }
  if (!FollowLinks(inPath, found.target)) {
    found.error = errno;
    return found;
  }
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

// A new file beside inTarget that takes its place once complete.
bool Replace(const std::string& inShownPath, const std::string& inTarget, const struct stat* inExisting,
             const std::string& inBytes, std::string& outError) {
  const size_t slash = inTarget.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : inTarget.substr(0, slash + 1);
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + RandomName("new") + ".tmp";
    // Until it has the old file's mode, nobody else may read the new one.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, inExisting != nullptr ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    outError = ErrnoText(inShownPath);
    return false;
  }
  std::string failure;
  if (!WriteAll(fd, inBytes) || ::fsync(fd) != 0) failure = ErrnoText(inShownPath);
  if (failure.empty() && inExisting != nullptr &&
      !KeepOwnerAndMode(fd, inExisting->st_uid, inExisting->st_gid, inExisting->st_mode))
    failure = ErrnoText(inShownPath);
  if (::close(fd) != 0 && failure.empty()) failure = ErrnoText(inShownPath);
  if (failure.empty() && ::rename(temp.c_str(), inTarget.c_str()) != 0) failure = ErrnoText(inShownPath);
  if (!failure.empty()) {
    outError = failure;
    ::unlink(temp.c_str());
    return false;
  }
  return true;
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
      return Replace(inPath, destination.target, &destination.st, inBytes, outError);
    case Destination::Kind::kFolder:
      outError = "cannot write " + inPath + ": it is a folder";
      return false;
    case Destination::Kind::kUnreachable:
    default:
      errno = destination.error;
      outError = ErrnoText(inPath);
      return false;
  }
}

namespace {

std::string Folder(const std::string& inPath) {
  const size_t slash = inPath.find_last_of('/');
  return slash == std::string::npos ? std::string() : inPath.substr(0, slash + 1);
}

// Renames without replacing anything: false, with EEXIST, when inTo
// exists. Where the system cannot say so in one step, a name that exists
// is looked for first (the names are random, so no other writer picks it).
bool RenameNew(const std::string& inFrom, const std::string& inTo) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, inFrom.c_str(), AT_FDCWD, inTo.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  struct stat st;
  if (::lstat(inTo.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(inFrom.c_str(), inTo.c_str()) == 0;
}

}  // namespace

DestinationGuard::DestinationGuard(const std::string& inPath) : mPath(inPath) {
  const Destination destination = Classify(inPath);
  mTarget = destination.target;
  switch (destination.kind) {
    case Destination::Kind::kThrough:
      mThrough = true;
      return;
    case Destination::Kind::kAbsent:
      mAbsent = true;
      return;
    case Destination::Kind::kFolder:
      mProblem = "cannot write " + inPath + ": it is a folder";
      return;
    case Destination::Kind::kUnreachable:
      // The plug-in meets the same problem and says so in its own words.
      return;
    case Destination::Kind::kRegular:
      break;
  }
  mMode = static_cast<uint32_t>(destination.st.st_mode);
  mOwner = static_cast<uint32_t>(destination.st.st_uid);
  mGroup = static_cast<uint32_t>(destination.st.st_gid);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string aside = Folder(mTarget) + RandomName("old");
    if (RenameNew(mTarget, aside)) {
      mAside = aside;
      return;
    }
    if (errno != EEXIST) break;
  }
  mProblem = "cannot write " + inPath +
             ": the file there cannot be moved aside while the plug-in writes: " + std::strerror(errno);
}

bool DestinationGuard::Written() const {
  if (mThrough) return true;
  struct stat st;
  return ::stat(mPath.c_str(), &st) == 0;
}

bool DestinationGuard::Commit(std::string& outError) {
  if (mSettled || mAside.empty()) {
    mSettled = true;
    return true;
  }
  struct stat st;
  if (::lstat(mTarget.c_str(), &st) != 0) {
    // The plug-in put its file in place of the link, not of the file the
    // link names: that file stays as it was.
    return Restore(outError);
  }
  if (S_ISREG(st.st_mode)) {
    // The plug-in's file on the disk before the only other copy goes.
    int fd = ::open(mTarget.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::open(mTarget.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool ok = fd >= 0 && ::fsync(fd) == 0 &&
              KeepOwnerAndMode(fd, static_cast<uid_t>(mOwner), static_cast<gid_t>(mGroup), static_cast<mode_t>(mMode));
    int error = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) {
      errno = error;
      outError = ErrnoText(mPath);
      return false;
    }
  }
  mSettled = true;
  if (::unlink(mAside.c_str()) != 0) {
    Log({LogLevel::kWarning,
         LogTopic::kModule,
         "saved " + mPath + ", but its old file " + mAside + " cannot be removed: " + std::strerror(errno),
         {}});
  }
  return true;
}

bool DestinationGuard::Restore(std::string& outError) {
  if (mSettled) return true;
  mSettled = true;
  if (mAbsent) {
    // What the plug-in left where nothing was.
    struct stat st;
    if (::lstat(mTarget.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(mTarget.c_str());
    return true;
  }
  if (mAside.empty()) return true;
  if (::rename(mAside.c_str(), mTarget.c_str()) != 0) {
    outError = "the old " + mPath + " cannot be put back (" + std::strerror(errno) + "); it is kept as " + mAside;
    return false;
  }
  return true;
}

#endif

DestinationGuard::~DestinationGuard() {
  std::string error;
  if (!Restore(error)) Log({LogLevel::kError, LogTopic::kModule, error, {}});
}

}  // namespace refhost
