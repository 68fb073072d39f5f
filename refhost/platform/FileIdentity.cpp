/*
 * Looks up what a path leads to: whether something is there, its identity, size and times, whether
 * it is a folder, and why it cannot be read. Windows and POSIX have their own versions of the
 * lookups, and the comparison of two files is built on the stamps these give. Failures are not
 * thrown or logged; they show in the result, as an unfilled stamp, false, or the path handed back
 * unchanged. No state is kept between calls, so each answer holds only for the moment it was
 * taken.
 */
#include "refhost/FileIdentity.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "refhost/TextConversion.h"

#if defined(_WIN32)
#include "WindowsPath.h"
#else
#include <sys/stat.h>
#endif

namespace refhost {

namespace fs = std::filesystem;

#if defined(_WIN32)

using winpath::IsDevicePath;
using winpath::OpenToLookAt;
using winpath::SystemForm;

// Through the system's own calls rather than the C library's stat, which
// takes neither "\\?\" paths nor long ones.
FileStamp StampOf(const std::string& inPath) {
  FileStamp stamp;
  std::wstring path;
  if (!SystemForm(inPath, path)) return stamp;
  // A device is reported as existing without being opened, and regular is not set for it.
  if (IsDevicePath(path)) {
    stamp.exists = true;
    return stamp;
  }
  HANDLE file = OpenToLookAt(path);
  if (file == INVALID_HANDLE_VALUE) {
    // Something is there that cannot be looked at (a file open without
    // sharing, one this user may not read the attributes of).
    const DWORD code = ::GetLastError();
    stamp.exists = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED;
    return stamp;
  }
  stamp.exists = true;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  // A pipe, a console or a folder stops here with only exists set. The POSIX version differs: it
  // fills in size, times and identity for whatever stat finds.
  if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    // Times as nanoseconds since 1970, from the file the path leads to.
    const int64_t kUnixEpoch = 116444736000000000LL;  // 1970 in 100 ns units since 1601
    stamp.regular = true;
    stamp.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // A time of 116444736010000000 is 10000000 units past the epoch, which times 100 is 1000000000
    // ns, one second into 1970.
    stamp.modifiedNanoseconds = (basic.LastWriteTime.QuadPart - kUnixEpoch) * 100;
    stamp.changedNanoseconds = (basic.ChangeTime.QuadPart - kUnixEpoch) * 100;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.fileID = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  }
  ::CloseHandle(file);
  return stamp;
}

std::string AbsolutePath(const std::string& inPath) {
  UTF16String wide;
  // The system call below reads up to the first NUL, so a path with one inside would be resolved
  // as a shorter, different path.
  if (!NativePathToUTF16(inPath, wide) || wide.empty() || wide.find(u'\0') != UTF16String::npos) return inPath;
  const std::wstring given(wide.begin(), wide.end());
  if (given.compare(0, 4, L"\\\\?\\") == 0 || IsDevicePath(given)) return inPath;
  // The first call returns the size with the terminator, the second the length without it: for
  // "C:\a\b" 7, then 6. A second result that is not smaller than the buffer means the path no
  // longer fits, for instance because the current folder changed in between, and the input is
  // returned.
  DWORD size = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  if (size != 0) size = ::GetFullPathNameW(given.c_str(), size, &full[0], nullptr);
  if (size == 0 || size >= full.size()) return inPath;
  full.resize(size);
  std::string path;
  return UTF16ToNativePath(UTF16String(full.begin(), full.end()), path) ? path : inPath;
}

// outID may be null, and it is written only when the answer is true.
bool IsFolder(const std::string& inPath, FolderID* outID) {
  std::wstring path;
  if (!SystemForm(inPath, path) || IsDevicePath(path)) return false;
  HANDLE folder = OpenToLookAt(path);
  if (folder == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool isFolder =
      ::GetFileInformationByHandle(folder, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  ::CloseHandle(folder);
  if (isFolder && outID != nullptr) {
    outID->device = info.dwVolumeSerialNumber;
    outID->fileID = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  }
  return isFolder;
}

#else

// stat follows symbolic links, so a link whose target is missing counts as not existing. Every
// failure does, even a refused permission, which the Windows version reports as existing.
FileStamp StampOf(const std::string& inPath) {
  FileStamp stamp;
  struct stat st;
  if (::stat(inPath.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.regular = S_ISREG(st.st_mode);
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.fileID = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  // The cast comes before the multiplication to keep it in 64 bits: 2 s and 5 ns give 2000000005.
  stamp.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

// Only the current folder is put in front: links are not resolved, and the path need not exist.
std::string AbsolutePath(const std::string& inPath) {
  std::error_code ec;
  const fs::path path = fs::absolute(inPath, ec);
  return ec ? inPath : path.native();
}

bool IsFolder(const std::string& inPath, FolderID* outID) {
  struct stat st;
  if (::stat(inPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (outID != nullptr) {
    outID->device = static_cast<uint64_t>(st.st_dev);
    outID->fileID = static_cast<uint64_t>(st.st_ino);
  }
  return true;
}

#endif

// Two hard links to one file count as the same. A fileID of 0 is taken as no identity, so two
// files that both report 0 do not match.
bool SameFile(const std::string& inFirst, const std::string& inSecond) {
  const FileStamp first = StampOf(inFirst);
  const FileStamp second = StampOf(inSecond);
  return first.regular && second.regular && first.fileID != 0 && first.device == second.device &&
         first.fileID == second.fileID;
}

namespace {

// The system's message, as part of a sentence.
std::string Lowered(std::string inText) {
  if (!inText.empty() && inText[0] >= 'A' && inText[0] <= 'Z') inText[0] = static_cast<char>(inText[0] + 0x20);
  return inText;
}

}  // namespace

// An empty result means that the file could be opened for reading.
std::string ReadProblem(const std::string& inPath) {
  const fs::path path = PathFromNative(inPath);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return Lowered(std::strerror(ec.value()));
  // Tested before the open, because opening a folder for reading can succeed on POSIX and the
  // stream would then show no problem.
  if (fs::is_directory(status)) return "it is a folder";
  // Cleared so that an error left by an earlier call is not reported; if the open fails without
  // setting errno, EACCES stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Lowered(std::strerror(errno != 0 ? errno : EACCES));
  if (!fs::is_regular_file(status)) return "not a regular file";
  return std::string();
}

}  // namespace refhost
