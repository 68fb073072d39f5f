// How the platform layer hands a path to Windows: the forms of path the
// system's own calls take and the C library's do not. Private to the
// platform layer; Windows only.
#pragma once

#if defined(_WIN32)

#include <windows.h>

#include <string>

namespace refhost {
namespace winpath {

// "\\.\" (or "//./") at the start: the device namespace, where a name is a
// device, a pipe or a mailslot, named so on purpose. Such a path is never
// opened only to be looked at: opening a pipe takes one of its instances
// from the program that serves it.
bool IsDevicePath(const std::wstring& inPath);

// The wide form of inPath (UTF-8) that the system takes at any length: a
// full path beyond MAX_PATH in the "\\?\" form (without it such a path is
// refused), anything else as given. False when no wide path names the file
// (malformed UTF-8, an embedded NUL, an empty path).
bool SystemForm(const std::string& inPath, std::wstring& outPath);

// A handle to what the path leads to, links followed, that reads its
// attributes and nothing else; folders too. INVALID_HANDLE_VALUE, with the
// system's code, when it cannot be opened.
HANDLE OpenToLookAt(const std::wstring& inPath);

// The system's words for a code, on one line, without the final period.
std::string SystemMessage(DWORD inCode);

}  // namespace winpath
}  // namespace refhost

#endif
