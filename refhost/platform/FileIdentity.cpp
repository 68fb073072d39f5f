#include "refhost/FileIdentity.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "refhost/TextConversion.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace refhost {

namespace fs = std::filesystem;

#if defined(_WIN32)

FileStamp StampOf(const std::string& inPath) {
  FileStamp stamp;
  std::error_code ec;
  UTF16String wide;
  if (!NativePathToUTF16(inPath, wide)) return stamp;
  const fs::path path = PathFromNative(inPath);
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return stamp;
  stamp.exists = true;
  stamp.regular = fs::is_regular_file(status);
  if (!stamp.regular) return stamp;
  stamp.size = fs::file_size(path, ec);
  // Times as nanoseconds since 1970 (the C++ library's file clock counts
  // from elsewhere on Windows), with the file ID and change time, from the
  // file the path leads to.
  HANDLE file =
      ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (::GetFileInformationByHandle(file, &info) &&
        ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
      const int64_t kUnixEpoch = 116444736000000000LL;  // 1970 in 100 ns units since 1601
      stamp.modifiedNanoseconds = (basic.LastWriteTime.QuadPart - kUnixEpoch) * 100;
      stamp.changedNanoseconds = (basic.ChangeTime.QuadPart - kUnixEpoch) * 100;
      stamp.device = info.dwVolumeSerialNumber;
      stamp.fileID = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    }
    ::CloseHandle(file);
  }
  return stamp;
}

#else

FileStamp StampOf(const std::string& inPath) {
  FileStamp stamp;
  struct stat st;
  if (::stat(inPath.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.regular = S_ISREG(st.st_mode);
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.fileID = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

#endif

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

std::string ReadProblem(const std::string& inPath) {
  const fs::path path = PathFromNative(inPath);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return Lowered(std::strerror(ec.value()));
  if (fs::is_directory(status)) return "it is a folder";
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Lowered(std::strerror(errno != 0 ? errno : EACCES));
  if (!fs::is_regular_file(status)) return "not a regular file";
  return std::string();
}

}  // namespace refhost
