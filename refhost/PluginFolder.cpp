// One read of the folder, then one stat per candidate file: on POSIX
// relative to the open folder, so the system looks up one name rather than
// the whole path again for every file.
#include "PluginFolder.h"

#include <algorithm>

#if defined(_WIN32)
#include <chrono>
#include <filesystem>
#include <system_error>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

namespace refhost {

namespace {

// The name must be longer than the suffix, so a file called just .so does not count as a library;
// a.so does.
bool HasSuffix(const std::string& inName, const std::string& inSuffix) {
  return inName.size() > inSuffix.size() &&
         inName.compare(inName.size() - inSuffix.size(), inSuffix.size(), inSuffix) == 0;
}

}  // namespace

#if defined(_WIN32)

bool PluginFolder::List(const std::string& inFolder, const std::string& inSuffix, std::vector<File>& outFiles,
                        std::string& outError, std::vector<std::string>* outOthers) {
  namespace fs = std::filesystem;
  outFiles.clear();
  if (outOthers != nullptr) outOthers->clear();
  std::error_code ec;
  fs::directory_iterator it(fs::u8path(inFolder), ec), end;
  if (ec) {
    outError = ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code fileError;
    // Follows links, so a link to a regular file is listed. When the query fails the result is
    // false and the entry is skipped.
    if (!entry.is_regular_file(fileError)) continue;
    File file;
    file.name = entry.path().filename().u8string();
    if (!HasSuffix(file.name, inSuffix)) {
      if (outOthers != nullptr && file.name[0] != '.') outOthers->push_back(entry.path().u8string());
      continue;
    }
    file.size = fs::file_size(entry.path(), fileError);
    const auto time = fs::last_write_time(entry.path(), fileError);
    if (fileError) continue;
    // Counted from the file clock's own epoch, which need not be 1970, so it serves for comparing
    // with other values made here.
    file.modifiedNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    file.path = entry.path().u8string();
    outFiles.push_back(std::move(file));
  }
  // Directory order is unspecified; sorting makes the result repeatable. The comparison is by
  // character value, so B.dll comes before a.dll.
  std::sort(outFiles.begin(), outFiles.end(), [](const File& a, const File& b) { return a.name < b.name; });
  return true;
}

#else

bool PluginFolder::List(const std::string& inFolder, const std::string& inSuffix, std::vector<File>& outFiles,
                        std::string& outError, std::vector<std::string>* outOthers) {
  outFiles.clear();
  if (outOthers != nullptr) outOthers->clear();
  DIR* folder = ::opendir(inFolder.c_str());
  if (folder == nullptr) {
    outError = std::strerror(errno);
    return false;
  }
  // The descriptor belongs to folder and is closed by closedir, so it must not be closed
  // separately.
  const int folderFD = ::dirfd(folder);
  const std::string prefix = (!inFolder.empty() && inFolder.back() == '/') ? inFolder : inFolder + "/";
  while (const dirent* entry = ::readdir(folder)) {
    // A cheap filter before the stat. Links and unknown types pass, since some file systems do not
    // report a type and only the stat can settle it.
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    std::string name = entry->d_name;
    if (!HasSuffix(name, inSuffix)) {
      if (outOthers != nullptr && name[0] != '.') outOthers->push_back(prefix + name);
      continue;
    }
    struct stat st;
    // Flag 0 follows links, so type, size and times are those of the target. A dangling link, or a
    // file that vanished since readdir, is skipped.
    if (::fstatat(folderFD, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    File file;
    file.path = prefix + name;
    // Moves name away, so the path above has to be built first.
    file.name = std::move(name);
    file.size = static_cast<uint64_t>(st.st_size);
    // Widened before multiplying, as time_t may be 32 bits: 2 s and 5 ns give 2000000005.
    file.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    file.fileID = static_cast<uint64_t>(st.st_ino);
    // The change time moves even when a program sets the modification time back.
    file.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    outFiles.push_back(std::move(file));
  }
  ::closedir(folder);
  std::sort(outFiles.begin(), outFiles.end(), [](const File& a, const File& b) { return a.name < b.name; });
  return true;
}

#endif

}  // namespace refhost
