/*
 * Converts UTF-8 paths to the wide form Win32 calls take, and wraps opening a file for its
 * attributes and wording an error code. SystemForm() lengthens a path only when its full form
 * needs it, and leaves device paths and those already in the "\\?\" form alone.
 */
#include "WindowsPath.h"

#if defined(_WIN32)

#include <system_error>

#include "refhost/TextConversion.h"

namespace refhost {
namespace winpath {

bool IsDevicePath(const std::wstring& inPath) {
  const auto separator = [](wchar_t inUnit) { return inUnit == L'\\' || inUnit == L'/'; };
  return inPath.size() >= 4 && separator(inPath[0]) && separator(inPath[1]) && inPath[2] == L'.' &&
         separator(inPath[3]);
}

bool SystemForm(const std::string& inPath, std::wstring& outPath) {
  UTF16String wide;
  if (!NativePathToUTF16(inPath, wide) || wide.empty() || wide.find(u'\0') != UTF16String::npos) return false;
  outPath.assign(wide.begin(), wide.end());
  if (outPath.compare(0, 4, L"\\\\?\\") == 0 || IsDevicePath(outPath)) return true;
  // The first call returns the size with the terminating NUL, the second the length without it. If
  // either fails, the path stays as given and the later file call reports the problem.
  DWORD size = ::GetFullPathNameW(outPath.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  if (size != 0) size = ::GetFullPathNameW(outPath.c_str(), size, &full[0], nullptr);
  if (size == 0 || size >= full.size()) return true;
  full.resize(size);
  if (full.size() < MAX_PATH) return true;
  // "C:\a" becomes "\\?\C:\a", and "\\server\share" becomes "\\?\UNC\server\share".
  outPath = full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  return true;
}

HANDLE OpenToLookAt(const std::wstring& inPath) {
  return ::CreateFileW(inPath.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::string SystemMessage(DWORD inCode) {
  std::string text = std::system_category().message(static_cast<int>(inCode));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

}  // namespace winpath
}  // namespace refhost

#endif
