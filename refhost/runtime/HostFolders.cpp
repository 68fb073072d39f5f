// Where the host runtime looks for plug-ins and keeps its cache, and the
// folders of the running program and of this library that the defaults are
// found from. The one file of the host runtime that differs by platform.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "refhost/Host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// From this library's folder to <libdir>/keelson/plugins, as installed (set
// by the build from the install folders; the default is the Linux layout).
#ifndef REFHOST_SYSTEM_PLUGIN_FOLDER
#define REFHOST_SYSTEM_PLUGIN_FOLDER "keelson/plugins"
#endif
// From this library's folder to the installation prefix, and the Debian
// multiarch name of the target ("" where there is none), so the local prefix
// of an installation under /usr is found wherever that tree lies.
#ifndef REFHOST_LIBRARY_TO_PREFIX
#define REFHOST_LIBRARY_TO_PREFIX ".."
#endif
#ifndef REFHOST_MULTIARCH
#define REFHOST_MULTIARCH ""
#endif

namespace refhost {

namespace fs = std::filesystem;

namespace {

std::string Environment(const char* inName) {
#if defined(_WIN32)
  // The environment's own UTF-16 text, so non-ASCII folders arrive whole.
  const std::wstring name = fs::u8path(inName).wstring();
  const wchar_t* value = _wgetenv(name.c_str());
  return value != nullptr ? fs::path(value).u8string() : std::string();
#else
  const char* value = std::getenv(inName);
  return value != nullptr ? std::string(value) : std::string();
#endif
}

#if !defined(_WIN32)
// An XDG base folder: the XDG rules say a relative value is ignored, as if
// the variable were unset, so the folder never depends on where the user
// stands.
std::string XdgFolder(const char* inName) {
  const std::string value = Environment(inName);
  return !value.empty() && fs::u8path(value).is_absolute() ? value : std::string();
}
#endif

// The file this code was loaded from.
fs::path ThisLibrary() {
#if defined(_WIN32)
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ThisLibrary), &module)) {
    return fs::path();
  }
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return fs::path();
  buffer.resize(n);
  return fs::path(buffer);
#else
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ThisLibrary), &info) == 0 || info.dli_fname == nullptr) return fs::path();
  std::error_code ec;
  const fs::path path = fs::canonical(info.dli_fname, ec);
  return ec ? fs::path(info.dli_fname) : path;
#endif
}

fs::path ThisProgram() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return fs::path();
  buffer.resize(n);
  return fs::path(buffer);
#else
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
#endif
}

}  // namespace

std::string UserPluginFolder() {
#if defined(_WIN32)
  const std::string base = Environment("LOCALAPPDATA");
  if (!base.empty()) return (fs::u8path(base) / "keelson" / "plugins").u8string();
#else
  const std::string xdg = XdgFolder("XDG_DATA_HOME");
  if (!xdg.empty()) return (fs::u8path(xdg) / "keelson" / "plugins").u8string();
  const std::string home = Environment("HOME");
  if (!home.empty()) return (fs::u8path(home) / ".local" / "share" / "keelson" / "plugins").u8string();
#endif
  return std::string();
}

std::vector<std::string> LocalPluginFolders() {
  std::vector<std::string> folders;
#if !defined(_WIN32)
  // Locally built software goes under /usr/local (FHS), and that is where
  // keelson_add_plugin(... INSTALL) puts a plug-in by default; a Keelson of
  // the distribution, under /usr, searches there too. Found from this
  // library's place, so a relocated /usr tree has its own usr/local.
  const fs::path library = ThisLibrary();
  if (library.empty()) return folders;
  const fs::path prefix = (library.parent_path() / REFHOST_LIBRARY_TO_PREFIX).lexically_normal();
  const fs::path usr = prefix.filename().empty() ? prefix.parent_path() : prefix;
  if (usr.filename() != "usr") return folders;
  const fs::path lib = usr / "local" / "lib";
  folders.push_back((lib / "keelson" / "plugins").u8string());
  const std::string multiarch = REFHOST_MULTIARCH;
  if (!multiarch.empty()) folders.push_back((lib / multiarch / "keelson" / "plugins").u8string());
#endif
  return folders;
}

std::string SystemPluginFolder() {
  const fs::path library = ThisLibrary();
  if (library.empty()) return std::string();
  return (library.parent_path() / fs::u8path(REFHOST_SYSTEM_PLUGIN_FOLDER)).lexically_normal().u8string();
}

std::string BundledPluginFolder() {
  const fs::path program = ThisProgram();
  if (program.empty()) return std::string();
  return (program.parent_path().parent_path() / "plugins").u8string();
}

std::string DefaultCacheFile() {
#if defined(_WIN32)
  const std::string base = Environment("LOCALAPPDATA");
  if (!base.empty()) return (fs::u8path(base) / "keelson" / "plugin-cache").u8string();
#else
  const std::string xdg = XdgFolder("XDG_CACHE_HOME");
  if (!xdg.empty()) return (fs::u8path(xdg) / "keelson" / "plugin-cache").u8string();
  const std::string home = Environment("HOME");
  if (!home.empty()) return (fs::u8path(home) / ".cache" / "keelson" / "plugin-cache").u8string();
#endif
  return std::string();
}

std::vector<std::string> PluginSearchPath() {
#if defined(_WIN32)
  const char separator = ';';
#else
  const char separator = ':';
#endif
  std::vector<std::string> folders;
  const std::string path = Environment("KEELSON_PLUGIN_PATH");
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(separator, start);
    if (end == std::string::npos) end = path.size();
    if (end > start) folders.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> defaults = {UserPluginFolder()};
  for (std::string& folder : LocalPluginFolders()) defaults.push_back(std::move(folder));
  defaults.push_back(SystemPluginFolder());
  defaults.push_back(BundledPluginFolder());
  for (std::string& folder : defaults) {
    if (!folder.empty()) folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace refhost
