#include "PlatformLibrary.h"

#include "refhost/TextConversion.h"

#if defined(_WIN32)
#include <windows.h>

#include <cwctype>
#include <vector>

#include "PEImage.h"
#include "refhost/FileIdentity.h"
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#endif

namespace refhost {

#if defined(_WIN32)

namespace {

// The system's text for an error code, on one line, with the loader's
// "%1" (the file it could not name) left out.
std::string SystemMessage(DWORD inCode) {
  wchar_t* message = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   inCode, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = message != nullptr ? message : L"";
  if (message != nullptr) ::LocalFree(message);
  for (std::size_t at; (at = text.find(L"%1")) != std::wstring::npos;) text.replace(at, 2, L"the file");
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  if (text.empty()) text = L"the loader refused it";
  return ToUTF8(velmar::utility::UTF16String(text.begin(), text.end())) + " (error " + std::to_string(inCode) + ")";
}

std::string Narrow(const std::wstring& inText) {
  return ToUTF8(velmar::utility::UTF16String(inText.begin(), inText.end()));
}

// The form of a full path that the system takes at any length: beyond
// MAX_PATH only the "\\?\" form reaches the file.
std::wstring ExtendedForm(const std::wstring& inFullPath) {
  if (inFullPath.size() < MAX_PATH || inFullPath.compare(0, 4, L"\\\\?\\") == 0) return inFullPath;
  if (inFullPath.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + inFullPath.substr(2);
  return L"\\\\?\\" + inFullPath;
}

bool FullPath(const std::wstring& inPath, std::wstring& outPath) {
  DWORD size = ::GetFullPathNameW(inPath.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  outPath.assign(size, L'\0');
  size = ::GetFullPathNameW(inPath.c_str(), size, &outPath[0], nullptr);
  if (size == 0 || size >= outPath.size()) return false;
  outPath.resize(size);
  return true;
}

std::wstring FolderOf(const std::wstring& inPath) {
  const std::size_t slash = inPath.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : inPath.substr(0, slash);
}

bool IsFile(const std::wstring& inPath) {
  const DWORD attributes = ::GetFileAttributesW(ExtendedForm(inPath).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The headers of the file at inPath, read through a handle of its own.
PEImage ReadImage(const std::wstring& inPath, DWORD& outOpenError) {
  outOpenError = 0;
  HANDLE file =
      ::CreateFileW(ExtendedForm(inPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    outOpenError = ::GetLastError();
    return PEImage([](uint64_t, void*, std::size_t) -> std::size_t { return 0; });
  }
  PEImage image([file](uint64_t inOffset, void* outBytes, std::size_t inSize) -> std::size_t {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(inOffset);
    at.OffsetHigh = static_cast<DWORD>(inOffset >> 32);
    DWORD got = 0;
    if (!::ReadFile(file, outBytes, static_cast<DWORD>(inSize), &got, &at)) return 0;
    return got;
  });
  ::CloseHandle(file);
  return image;
}

// Where the loader looks for a library that inImporter names, with the
// search this host asks for: beside the plug-in, then the application's
// folder and the system folder. An API set name ("api-ms-win-...") is
// resolved by the system itself and counts as found; so does a library
// already loaded under that name.
bool FindDependency(const std::string& inName, const std::wstring& inPluginFolder, std::wstring& outFoundAt) {
  outFoundAt.clear();
  const std::wstring name = [&] {
    const velmar::utility::UTF16String wide = FromUTF8(inName);
    return std::wstring(wide.begin(), wide.end());
  }();
  std::wstring lower = name;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(::towlower(c));
  if (lower.compare(0, 7, L"api-ms-") == 0 || lower.compare(0, 7, L"ext-ms-") == 0) return true;
  if (::GetModuleHandleW(name.c_str()) != nullptr) return true;
  if (!inPluginFolder.empty() && IsFile(inPluginFolder + L"\\" + name)) {
    outFoundAt = inPluginFolder + L"\\" + name;
    return true;
  }
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH && IsFile(FolderOf(std::wstring(buffer, length)) + L"\\" + name)) return true;
  const UINT system = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return system > 0 && system < MAX_PATH && IsFile(std::wstring(buffer, system) + L"\\" + name);
}

// The first library in the import tables below inPath (depth first, as
// the loader resolves them) that the search cannot find, with the chain of
// importers that leads to it; empty when every one is found.
std::string FirstMissingDependency(const std::wstring& inPath, const std::wstring& inPluginFolder, int inDepth,
                                   std::vector<std::wstring>& ioSeen) {
  if (inDepth > 8) return std::string();
  DWORD openError;
  const PEImage image = ReadImage(inPath, openError);
  for (const std::string& import : image.GetImports()) {
    std::wstring foundAt;
    if (!FindDependency(import, inPluginFolder, foundAt)) return import;
    if (foundAt.empty()) continue;  // the system's own, or loaded already
    std::wstring key = foundAt;
    for (wchar_t& c : key) c = static_cast<wchar_t>(::towlower(c));
    bool seen = false;
    for (const std::wstring& s : ioSeen) seen = seen || s == key;
    if (seen) continue;
    ioSeen.push_back(key);
    const std::string deeper = FirstMissingDependency(foundAt, inPluginFolder, inDepth + 1, ioSeen);
    if (!deeper.empty()) return deeper + " (needed by " + import + ")";
  }
  return std::string();
}

// Why inPath did not load, in words: what the file is when it is not a
// library this process can load, the dependency that is missing, or the
// system's message.
std::string ExplainLoadFailure(const std::wstring& inPath, DWORD inCode) {
  DWORD openError;
  const PEImage image = ReadImage(inPath, openError);
  if (openError != 0) return "cannot open the file: " + SystemMessage(openError);
  const std::string what = image.DescribeUnloadable(sizeof(void*) == 8,
#if defined(__aarch64__) || defined(_M_ARM64)
                                                    PEImage::kMachineARM64
#elif defined(__x86_64__) || defined(_M_X64)
                                                    PEImage::kMachineAMD64
#else
                                                    PEImage::kMachineI386
#endif
  );
  if (!what.empty()) return what;
  if (inCode == ERROR_MOD_NOT_FOUND) {
    std::vector<std::wstring> seen;
    const std::string missing = FirstMissingDependency(inPath, FolderOf(inPath), 0, seen);
    if (!missing.empty())
      return "it needs " + missing + ", which is neither beside it nor in the application's or the system's folder";
  }
  return SystemMessage(inCode);
}

}  // namespace

void* PlatformLibrary::Open(const velmar::utility::UTF16String& inPath, std::string& outError) {
  const std::wstring given(inPath.begin(), inPath.end());
  std::wstring path;
  // An empty name would give the main program, and a NUL would cut the
  // name short: neither names the file asked for.
  if (given.empty() || given.find(L'\0') != std::wstring::npos || !FullPath(given, path)) {
    outError = "not a usable library path: \"" + ToUTF8(inPath) + "\"";
    return nullptr;
  }
  // The plug-in's own folder is searched for the libraries it imports, then
  // the application's folder and the system's; never the current folder or
  // PATH, where anyone may have put a library of the same name.
  HMODULE module = ::LoadLibraryExW(ExtendedForm(path).c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    const DWORD code = ::GetLastError();
    outError = Narrow(given) + ": " + ExplainLoadFailure(path, code);
    return nullptr;
  }
  // The loader knows a library by its full name, compared without regard
  // to case: on a case-sensitive folder, "a.dll" and "A.dll" are two files,
  // and asking for the second gives the first. So the file the module was
  // mapped from must be the file asked for; another file's code never runs
  // under this one's name. (The other's reference this load took is kept:
  // plug-in libraries are never unloaded.)
  std::wstring loaded(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(module, &loaded[0], static_cast<DWORD>(loaded.size()));
  if (length > 0 && length < loaded.size()) {
    loaded.resize(length);
    std::string askedName, mappedName;
    UTF16ToNativePath(velmar::utility::UTF16String(path.begin(), path.end()), askedName);
    UTF16ToNativePath(velmar::utility::UTF16String(loaded.begin(), loaded.end()), mappedName);
    const FileStamp asked = StampOf(askedName);
    const FileStamp mapped = StampOf(mappedName);
    if (asked.regular && mapped.regular && asked.fileID != 0 &&
        (asked.device != mapped.device || asked.fileID != mapped.fileID)) {
      outError = Narrow(given) + ": another library whose name differs from it only in case is loaded (" +
                 Narrow(loaded) + "), and Windows gives that one for both names";
      return nullptr;
    }
  }
  return reinterpret_cast<void*>(module);
}

void* PlatformLibrary::Symbol(void* inHandle, const char* inName) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(inHandle), inName));
}

// Plug-in libraries stay mapped until the process ends; see the POSIX Close.
void PlatformLibrary::Close(void* /*inHandle*/) {}

#else

namespace {

// The loader maps a library's segments as its program headers describe
// them and only then reads them. If the file is shorter than they say (a
// copy cut short, a download that stopped), the pages past its end raise
// SIGBUS inside dlopen, which would end the host: no guard can run around
// the loader. So check first that every loaded segment lies within the
// file; anything else that is no library is left to the loader to refuse.
// (A file cut short between this check and the loader's mapping still
// gets through; nothing on this side of the loader can close that gap.)
bool SegmentsLieWithinTheFile(const std::string& inPath, std::string& outError) {
  const int fd = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // the loader says why
  bool fits = true;
  struct stat info;
  ElfW(Ehdr) header;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
      header.e_phentsize == sizeof(ElfW(Phdr))) {
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    for (unsigned i = 0; fits && i < header.e_phnum; ++i) {
      ElfW(Phdr) segment;
      const uint64_t at = static_cast<uint64_t>(header.e_phoff) + uint64_t{i} * sizeof segment;
      if (at > fileSize || fileSize - at < sizeof segment ||
          ::pread(fd, &segment, sizeof segment, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof segment)) {
        fits = false;
      } else if (segment.p_type == PT_LOAD &&
                 (segment.p_offset > fileSize || fileSize - segment.p_offset < segment.p_filesz)) {
        fits = false;
      }
    }
  }
  ::close(fd);
  if (!fits) outError = inPath + ": truncated library file (its segments reach past the end of the file)";
  return fits;
}

}  // namespace

void* PlatformLibrary::Open(const velmar::utility::UTF16String& inPath, std::string& outError) {
  std::string path;
  // An empty name would give the main program, a NUL would cut the name
  // short, and a lone surrogate that stands for no byte has no file name:
  // none of them names the file asked for.
  if (!UTF16ToNativePath(inPath, path) || path.empty()) {
    outError = "not a usable library path: \"" + ToUTF8(inPath) + "\"";
    return nullptr;
  }
  if (!SegmentsLieWithinTheFile(path, outError)) return nullptr;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = ::dlerror();
    outError = message != nullptr ? message : path + ": dlopen failed";
  }
  return handle;
}

void* PlatformLibrary::Symbol(void* inHandle, const char* inName) { return ::dlsym(inHandle, inName); }

// A plug-in library, once loaded, stays mapped until the process ends, as
// in many hosts: its destructors then never run at a point where a fault in
// them could not be contained (the loader runs them unguarded, holding its
// lock), and a signal handler, vectored handler or unhandled-exception
// filter it left behind never points into unmapped code. The handle is
// simply dropped; loading the same file again gets the same image.
void PlatformLibrary::Close(void* /*inHandle*/) {}

#endif

}  // namespace refhost
