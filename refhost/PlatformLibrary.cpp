#include "PlatformLibrary.h"

#include "refhost/TestHooks.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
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
    outError = ToUTF8(inPath) + ": " + (message != nullptr ? message : "LoadLibraryW failed") + " (error " +
               std::to_string(code) + ")";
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

void* PlatformLibrary::Open(const velmar::utility::UTF16String& inPath, std::string& outError) {
  std::string path = ToUTF8(inPath);
  // An empty name would give the main program, and a NUL would cut the
  // name short: neither names the file asked for.
  if (path.empty() || path.find('\0') != std::string::npos) {
    outError = "not a usable library path: \"" + path + "\"";
    return nullptr;
  }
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
