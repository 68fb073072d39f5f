#include "refhost/DestinationGuard.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "OutputRules.h"
#include "refhost/FileIdentity.h"
#include "refhost/Log.h"
#include "refhost/TextConversion.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace refhost {

namespace fs = std::filesystem;
using namespace output;

#if defined(_WIN32)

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
  const Destination destination = Classify(inPath);
  UTF16ToNativePath(UTF16String(destination.target.begin(), destination.target.end()), mTarget);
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
  if ((destination.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    mProblem = ReadOnlyText(inPath);
    return;
  }
  mMode = destination.attributes;
  const fs::path target(destination.target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path aside = target.parent_path() / fs::path(FromUTF8(RandomName("old")).c_str());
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

bool DestinationGuard::Written() const { return mThrough || StampOf(mPath).exists; }

bool DestinationGuard::CommitHere(std::string& outError) {
  if (mSettled || mAside.empty()) {
    mSettled = true;
    return true;
  }
  const fs::path target = PathFromNative(mTarget);
  const fs::path aside = PathFromNative(mAside);
  const DWORD now = ::GetFileAttributesW(target.c_str());
  // The plug-in put its file in place of the link: the file it names stays.
  if (now == INVALID_FILE_ATTRIBUTES) return RestoreHere(outError);
  // The new file is what the old one was to the user: hidden stays hidden.
  if (!(now & FILE_ATTRIBUTE_DIRECTORY) && !::SetFileAttributesW(target.c_str(), WithKeptAttributes(now, mMode))) {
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

bool DestinationGuard::RestoreHere(std::string& outError) {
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

bool DestinationGuard::CommitHere(std::string& outError) {
  if (mSettled || mAside.empty()) {
    mSettled = true;
    return true;
  }
  struct stat st;
  if (::lstat(mTarget.c_str(), &st) != 0) {
    // The plug-in put its file in place of the link, not of the file the
    // link names: that file stays as it was.
    return RestoreHere(outError);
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

bool DestinationGuard::RestoreHere(std::string& outError) {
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

namespace {

// Every guard that lives, for an end of the process that must put the old
// files back first.
std::mutex& GuardsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<DestinationGuard*>& Guards() {
  static std::set<DestinationGuard*>* guards = new std::set<DestinationGuard*>;  // never destroyed: exit may need it
  return *guards;
}
// Set once the old files are back for an end of the process: no save
// settles after that.
bool sEnding = false;

}  // namespace

DestinationGuard::Listed::Listed(DestinationGuard* inGuard) : guard(inGuard) {
  std::lock_guard<std::mutex> lock(GuardsMutex());
  Guards().insert(guard);
}

DestinationGuard::Listed::~Listed() {
  std::lock_guard<std::mutex> lock(GuardsMutex());
  Guards().erase(guard);
}

bool DestinationGuard::Commit(std::string& outError) {
  std::lock_guard<std::mutex> lock(GuardsMutex());
  if (sEnding) {
    outError = "the program is ending: the old " + mPath + " is back";
    return false;
  }
  return CommitHere(outError);
}

bool DestinationGuard::Restore(std::string& outError) {
  std::lock_guard<std::mutex> lock(GuardsMutex());
  return RestoreHere(outError);
}

void DestinationGuard::RestoreAllBeforeExit() {
  // A save settling on another thread right now finishes first; one whose
  // thread hangs holding the lock is not waited for long.
  std::unique_lock<std::mutex> lock(GuardsMutex(), std::defer_lock);
  for (int i = 0; i < 200 && !lock.try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sEnding = true;
  for (DestinationGuard* guard : Guards()) {
    std::string error;
    if (!guard->RestoreHere(error)) Log({LogLevel::kError, LogTopic::kModule, error, {}});
  }
}

DestinationGuard::~DestinationGuard() {
  std::string error;
  if (!Restore(error)) Log({LogLevel::kError, LogTopic::kModule, error, {}});
}

}  // namespace refhost
