#include <windows.h>

#include <clocale>
#include <mutex>
#include <string>

#include "FaultGuardProcessState.h"

namespace ML {
namespace FaultGuard {
namespace {

std::mutex gMutex;
unsigned gInFlight = 0;

// The state noted by the first call in; valid while gInFlight > 0.
std::wstring gFolderPath;
HANDLE gFolder = INVALID_HANDLE_VALUE;
std::string gLocale;
bool gHaveLocale = false;
UINT gErrorMode = 0;
LPTOP_LEVEL_EXCEPTION_FILTER gUnhandledFilter = nullptr;

std::wstring CurrentFolder() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring path(needed, L'\0');
  const DWORD got = GetCurrentDirectoryW(needed, &path[0]);
  path.resize(got < needed ? got : 0);
  return path;
}

// Where the folder behind the kept handle is now, or the noted path.
std::wstring FolderNow() {
  if (gFolder == INVALID_HANDLE_VALUE) return gFolderPath;
  wchar_t path[MAX_PATH + 8];
  const DWORD got = GetFinalPathNameByHandleW(gFolder, path, MAX_PATH + 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got == 0 || got >= MAX_PATH + 8) return gFolderPath;
  std::wstring found(path, got);
  // "\\?\C:\..." back to a plain drive path, which every API takes.
  if (found.compare(0, 4, L"\\\\?\\") == 0 && found.size() > 6 && found[5] == L':') found.erase(0, 4);
  return found;
}

}  // namespace

void ProcessState::Enter() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gInFlight++ == 0) Note();
}

void ProcessState::Leave() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gInFlight == 0) return;
  if (--gInFlight == 0) PutBack();
}

void ProcessState::Note() {
  gFolderPath = CurrentFolder();
  gFolder = gFolderPath.empty() ? INVALID_HANDLE_VALUE
                                : CreateFileW(gFolderPath.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const char* locale = std::setlocale(LC_ALL, nullptr);
  gHaveLocale = locale != nullptr;
  if (gHaveLocale) gLocale = locale;
  gErrorMode = GetErrorMode();
  // Read by setting it, once, with no guarded call in flight; put back at
  // once.
  gUnhandledFilter = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(gUnhandledFilter);
}

void ProcessState::PutBack() {
  if (!gFolderPath.empty() && CurrentFolder() != gFolderPath) {
    const std::wstring folder = FolderNow();
    SetCurrentDirectoryW(folder.c_str());
  }
  if (gFolder != INVALID_HANDLE_VALUE) {
    CloseHandle(gFolder);
    gFolder = INVALID_HANDLE_VALUE;
  }
  if (gHaveLocale) {
    const char* now = std::setlocale(LC_ALL, nullptr);
    if (now == nullptr || gLocale != now) std::setlocale(LC_ALL, gLocale.c_str());
  }
  if (GetErrorMode() != gErrorMode) SetErrorMode(gErrorMode);
  // A filter a plug-in left would get the process's next unhandled
  // exception, with its code possibly gone.
  SetUnhandledExceptionFilter(gUnhandledFilter);
}

}  // namespace FaultGuard
}  // namespace ML
