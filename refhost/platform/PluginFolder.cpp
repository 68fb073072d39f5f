// One read of the folder, then one stat per candidate file: on POSIX
// relative to the open folder, so the system looks up one name rather than
// the whole path again for every file.
#include "PluginFolder.h"

#include <algorithm>
#include <unordered_map>

#if defined(_WIN32)
#include <windows.h>

#include "refhost/TextConversion.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

namespace refhost {

#if defined(_WIN32)

namespace {

// Windows names are case-blind: "Plugin.DLL" is a library as much as
// "plugin.dll" (the suffix is ASCII).
bool HasSuffixIgnoringCase(const std::string& inName, const std::string& inSuffix) {
  if (inName.size() <= inSuffix.size()) return false;
  const std::size_t at = inName.size() - inSuffix.size();
  for (std::size_t i = 0; i < inSuffix.size(); ++i) {
    char a = inName[at + i], b = inSuffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string SystemMessage(DWORD inCode) {
  wchar_t* message = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   inCode, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = message != nullptr ? message : L"";
  if (message != nullptr) ::LocalFree(message);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  return ToUTF8(velmar::utility::UTF16String(text.begin(), text.end())) + " (error " + std::to_string(inCode) + ")";
}

// FILETIME units (100 ns since 1601) as nanoseconds since 1970.
int64_t UnixNanoseconds(int64_t inFileTime) { return (inFileTime - 116444736000000000LL) * 100; }

// The "\\?\" form of inFolder's full path: the system then takes the
// name as it stands, at any length (without it, a path beyond MAX_PATH is
// cut or refused, and the C library's directory functions fall back to the
// current folder).
bool ExtendedFolderPath(const std::string& inFolder, std::wstring& outPath, std::string& outError) {
  velmar::utility::UTF16String wide;
  const bool named = NativePathToUTF16(inFolder, wide);
  const std::wstring given(wide.begin(), wide.end());
  if (!named || given.empty() || given.find(L'\0') != std::wstring::npos) {
    outError = "not a usable folder path";
    return false;
  }
  if (given.compare(0, 4, L"\\\\?\\") == 0) {
    outPath = given;
    return true;
  }
  DWORD size = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  if (size != 0) size = ::GetFullPathNameW(given.c_str(), size, &full[0], nullptr);
  if (size == 0 || size >= full.size()) {
    outError = SystemMessage(::GetLastError());
    return false;
  }
  full.resize(size);
  outPath = full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  return true;
}

// What a linked name's target is: size, times and ID from the file itself.
bool DescribeTarget(const std::wstring& inPath, PluginFolder::File& ioFile) {
  HANDLE file =
      ::CreateFileW(inPath.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  const bool ok = ::GetFileInformationByHandle(file, &info) &&
                  ::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  ::CloseHandle(file);
  if (!ok) return false;
  ioFile.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  ioFile.modifiedNanoseconds = UnixNanoseconds(basic.LastWriteTime.QuadPart);
  ioFile.fileID = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  ioFile.changedNanoseconds = UnixNanoseconds(basic.ChangeTime.QuadPart);
  return true;
}

// File IDs come with the records of file systems that have them (NTFS,
// ReFS); others (FAT, some network shares) only answer the plain records.
uint64_t FileIDOf(const FILE_ID_BOTH_DIR_INFO& inRecord) { return static_cast<uint64_t>(inRecord.FileId.QuadPart); }
uint64_t FileIDOf(const FILE_FULL_DIR_INFO&) { return 0; }

// Reads every record of the open folder, inRecord's kind, into ioFiles;
// false with the system's code when the reading fails.
template <typename Record>
bool ReadFolder(HANDLE inFolder, const std::wstring& inFolderPath, FILE_INFO_BY_HANDLE_CLASS inFirst,
                FILE_INFO_BY_HANDLE_CLASS inNext, const std::string& inPrefix, const std::string& inSuffix,
                std::vector<PluginFolder::File>& ioFiles, std::vector<std::string>* ioOthers, DWORD& outCode) {
  // 64 KiB of records per call, aligned as the records are.
  std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
  for (FILE_INFO_BY_HANDLE_CLASS request = inFirst;; request = inNext) {
    if (!::GetFileInformationByHandleEx(inFolder, request, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
      outCode = ::GetLastError();
      return outCode == ERROR_NO_MORE_FILES;
    }
    const auto* record = reinterpret_cast<const Record*>(buffer.data());
    for (;;) {
      if ((record->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        const velmar::utility::UTF16String wideName(reinterpret_cast<const char16_t*>(record->FileName),
                                                    record->FileNameLength / sizeof(wchar_t));
        PluginFolder::File file;
        // The name's narrow form names this file and no other (a lone
        // surrogate keeps its three-byte form); a name without one is
        // passed over.
        const bool named = UTF16ToNativePath(wideName, file.name) && !file.name.empty();
        if (named && !HasSuffixIgnoringCase(file.name, inSuffix)) {
          if (ioOthers != nullptr && file.name[0] != '.') ioOthers->push_back(inPrefix + file.name);
        } else if (named) {
          bool usable = true;
          if ((record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link: what counts is the file it leads to.
            usable = DescribeTarget(inFolderPath + L"\\" + std::wstring(wideName.begin(), wideName.end()), file);
          } else {
            file.size = static_cast<uint64_t>(record->EndOfFile.QuadPart);
            file.modifiedNanoseconds = UnixNanoseconds(record->LastWriteTime.QuadPart);
            file.fileID = FileIDOf(*record);
            file.changedNanoseconds = UnixNanoseconds(record->ChangeTime.QuadPart);
          }
          if (usable) {
            file.path = inPrefix + file.name;
            ioFiles.push_back(std::move(file));
          }
        }
      }
      if (record->NextEntryOffset == 0) break;
      record = reinterpret_cast<const Record*>(reinterpret_cast<const char*>(record) + record->NextEntryOffset);
    }
  }
}

// Each file whose name equals an earlier one's without regard to case, as
// the system compares names (not only ASCII), is marked with that name.
// Names meet by their upper-case form and are then compared as the system
// compares them; a pair the upper-case forms would miss is still caught
// by the loader's check of the file it mapped (PlatformLibrary).
void MarkNamesDifferingInCase(std::vector<PluginFolder::File>& ioFiles) {
  std::unordered_map<std::wstring, std::size_t> seen;
  seen.reserve(ioFiles.size());
  for (std::size_t i = 0; i < ioFiles.size(); ++i) {
    velmar::utility::UTF16String wide;
    NativePathToUTF16(ioFiles[i].name, wide);
    const std::wstring name(wide.begin(), wide.end());
    std::wstring upper = name;
    if (!upper.empty()) ::CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    const auto found = seen.find(upper);
    if (found == seen.end()) {
      seen.emplace(std::move(upper), i);
      continue;
    }
    velmar::utility::UTF16String otherWide;
    NativePathToUTF16(ioFiles[found->second].name, otherWide);
    const std::wstring other(otherWide.begin(), otherWide.end());
    if (::CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), other.c_str(),
                               static_cast<int>(other.size()), TRUE) == CSTR_EQUAL)
      ioFiles[i].sameNameAs = ioFiles[found->second].name;
  }
}

}  // namespace

// The folder is opened once and its entries are read through that handle,
// each file's size and times in the same records: no second lookup by name
// per file, and only the folder that was opened is ever listed.
bool PluginFolder::List(const std::string& inFolder, const std::string& inSuffix, std::vector<File>& outFiles,
                        std::string& outError, std::vector<std::string>* outOthers) {
  outFiles.clear();
  if (outOthers != nullptr) outOthers->clear();
  std::wstring folder;
  if (!ExtendedFolderPath(inFolder, folder, outError)) return false;
  HANDLE handle =
      ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    outError = SystemMessage(::GetLastError());
    return false;
  }
  // Joined in the folder's own style: "C:/plugins" gives "C:/plugins/a.dll".
  const char separator =
      inFolder.find('\\') == std::string::npos && inFolder.find('/') != std::string::npos ? '/' : '\\';
  const std::string prefix =
      (!inFolder.empty() && (inFolder.back() == '\\' || inFolder.back() == '/')) ? inFolder : inFolder + separator;
  DWORD code = 0;
  bool ok = ReadFolder<FILE_ID_BOTH_DIR_INFO>(handle, folder, FileIdBothDirectoryRestartInfo, FileIdBothDirectoryInfo,
                                              prefix, inSuffix, outFiles, outOthers, code);
  if (!ok && outFiles.empty() &&
      (code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_LEVEL)) {
    if (outOthers != nullptr) outOthers->clear();
    ok = ReadFolder<FILE_FULL_DIR_INFO>(handle, folder, FileFullDirectoryRestartInfo, FileFullDirectoryInfo, prefix,
                                        inSuffix, outFiles, outOthers, code);
  }
  ::CloseHandle(handle);
  if (!ok) {
    outFiles.clear();
    if (outOthers != nullptr) outOthers->clear();
    outError = SystemMessage(code);
    return false;
  }
  std::sort(outFiles.begin(), outFiles.end(), [](const File& a, const File& b) { return a.name < b.name; });
  MarkNamesDifferingInCase(outFiles);
  return true;
}

#else

namespace {

bool HasSuffix(const std::string& inName, const std::string& inSuffix) {
  return inName.size() > inSuffix.size() &&
         inName.compare(inName.size() - inSuffix.size(), inSuffix.size(), inSuffix) == 0;
}

}  // namespace

bool PluginFolder::List(const std::string& inFolder, const std::string& inSuffix, std::vector<File>& outFiles,
                        std::string& outError, std::vector<std::string>* outOthers) {
  outFiles.clear();
  if (outOthers != nullptr) outOthers->clear();
  DIR* folder = ::opendir(inFolder.c_str());
  if (folder == nullptr) {
    outError = std::strerror(errno);
    return false;
  }
  const int folderFD = ::dirfd(folder);
  const std::string prefix = (!inFolder.empty() && inFolder.back() == '/') ? inFolder : inFolder + "/";
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    std::string name = entry->d_name;
    if (!HasSuffix(name, inSuffix)) {
      if (outOthers != nullptr && name[0] != '.') outOthers->push_back(prefix + name);
      continue;
    }
    struct stat st;
    if (::fstatat(folderFD, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    File file;
    file.path = prefix + name;
    file.name = std::move(name);
    file.size = static_cast<uint64_t>(st.st_size);
    file.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    file.fileID = static_cast<uint64_t>(st.st_ino);
    file.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    outFiles.push_back(std::move(file));
  }
  ::closedir(folder);
  std::sort(outFiles.begin(), outFiles.end(), [](const File& a, const File& b) { return a.name < b.name; });
  return true;
}

#endif

}  // namespace refhost
