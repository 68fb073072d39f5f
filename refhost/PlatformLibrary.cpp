#include "PlatformLibrary.h"

#include "refhost/TextConversion.h"

#if defined(_WIN32)
#include <windows.h>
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

void* PlatformLibrary::Open(const velmar::utility::UTF16String& inPath, std::string& outError) {
  std::wstring path(inPath.begin(), inPath.end());
  if (path.empty() || path.find(L'\0') != std::wstring::npos) {
    outError = "not a usable library path: \"" + ToUTF8(inPath) + "\"";
    return nullptr;
  }
  HMODULE module = ::LoadLibraryW(path.c_str());
  if (module == nullptr) {
    DWORD code = ::GetLastError();
    char* message = nullptr;
    ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    // The system's text ends with a line break; the message is one line.
    std::string text = message != nullptr ? message : "LoadLibraryW failed";
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    outError = ToUTF8(inPath) + ": " + text + " (error " + std::to_string(code) + ")";
    if (message != nullptr) ::LocalFree(message);
    return nullptr;
  }
  return reinterpret_cast<void*>(module);
}

void* PlatformLibrary::Symbol(void* inHandle, const char* inName) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(inHandle), inName));
}

void PlatformLibrary::Close(void* inHandle) { ::FreeLibrary(static_cast<HMODULE>(inHandle)); }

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

void PlatformLibrary::Close(void* inHandle) { ::dlclose(inHandle); }

#endif

}  // namespace refhost
