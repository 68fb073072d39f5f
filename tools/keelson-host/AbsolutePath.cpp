/*
 * Joins a relative path to the current working folder, through the system's own call on Windows
 * and as plain text elsewhere. When the folder or full path cannot be had, the path comes back as
 * given.
 */
#include "AbsolutePath.h"

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "refhost/TextConversion.h"
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace keelsonhost {

std::string AbsolutePath::Of(const std::string& inPath) {
  if (inPath.empty()) return inPath;
#if defined(_WIN32)
  const std::wstring wide = refhost::PathFromNative(inPath).wstring();
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return inPath;
  std::wstring full(needed, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
  // On success needed counts the closing NUL and got does not, so got reaching needed means the
  // buffer was too small.
  if (got == 0 || got >= needed) return inPath;
  full.resize(got);
  return refhost::NativeFromPath(std::filesystem::path(full));
#else
  if (inPath[0] == '/') return inPath;
  std::vector<char> folder(4096);
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return inPath;  // no working folder to name: left as given
    folder.resize(folder.size() * 2);
  }
  std::string absolute(folder.data());
  // The root folder already ends in a slash: / and a.txt give /a.txt, while /tmp gives /tmp/a.txt.
  if (absolute.empty() || absolute.back() != '/') absolute += '/';
  return absolute + inPath;
#endif
}

}  // namespace keelsonhost
