#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <clocale>
#include <cstdio>
#include <random>

#include "ValidatorPlatform.h"

namespace keelsonvalidate {

namespace {

std::wstring Wide(const std::string& inUTF8) {
  if (inUTF8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, inUTF8.data(), static_cast<int>(inUTF8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, inUTF8.data(), static_cast<int>(inUTF8.size()), &wide[0], n);
  return wide;
}

std::string Narrow(const std::wstring& inWide) {
  if (inWide.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, inWide.data(), static_cast<int>(inWide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, inWide.data(), static_cast<int>(inWide.size()), &text[0], n, nullptr, nullptr);
  return text;
}

std::string SystemMessage(DWORD inError) {
  wchar_t* buffer = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 inError, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = buffer != nullptr ? buffer : L"";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return Narrow(text) + " (error " + std::to_string(inError) + ")";
}

// One argument quoted for CreateProcessW as the C runtime splits it again.
std::wstring Quote(const std::wstring& inArgument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : inArgument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace

void* LoadPluginLibrary(const std::string& inUTF8Path, std::string& outError) {
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE library = LoadLibraryExW(Wide(inUTF8Path).c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  const DWORD error = GetLastError();
  SetErrorMode(previous);
  if (library == nullptr) outError = SystemMessage(error);
  return reinterpret_cast<void*>(library);
}

void* FindExport(void* inLibrary, const char* inName) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(inLibrary), inName));
}

ChildOutcome RunChild(const std::vector<std::string>& inArguments, int inTimeoutMs) {
  ChildOutcome outcome;
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  std::wstring commandLine = Quote(std::wstring(self, length));
  for (const std::string& argument : inArguments) commandLine += L" " + Quote(Wide(argument));

  // A job, so whatever the plug-in starts ends with the child.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &process)) {
    outcome.startError = "cannot start a child process: " + SystemMessage(GetLastError());
    if (job != nullptr) CloseHandle(job);
    return outcome;
  }
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  outcome.started = true;
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(inTimeoutMs)) == WAIT_TIMEOUT) {
    outcome.timedOut = true;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // An exception code ends a process that died of an unhandled fault.
    if ((code & 0xF0000000u) == 0xC0000000u || code == 0x80000003u) {
      outcome.faultCode = code;
    } else {
      outcome.exited = true;
      outcome.exitCode = static_cast<int>(code);
    }
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (job != nullptr) CloseHandle(job);
  return outcome;
}

int CountOpenDescriptors() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

ProcessState CaptureProcessState() {
  ProcessState state;
  std::wstring folder(32768, L'\0');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), &folder[0]);
  if (length > 0 && length < folder.size()) state.workingFolder = Narrow(folder.substr(0, length));
  if (const char* locale = setlocale(LC_ALL, nullptr)) state.locale = locale;
  // The C runtime's descriptor and the process's standard handle, which a
  // plug-in may change apart.
  const DWORD standard[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    char text[96];
    std::snprintf(text, sizeof text, "descriptor handle %p, standard handle %p",
                  reinterpret_cast<void*>(_get_osfhandle(fd)), reinterpret_cast<void*>(GetStdHandle(standard[fd])));
    state.streams[fd] = text;
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
      state.threads += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
  }
  return state;
}

void RestoreProcessState(const ProcessState& inState) {
  if (!inState.workingFolder.empty()) SetCurrentDirectoryW(Wide(inState.workingFolder).c_str());
  if (!inState.locale.empty()) setlocale(LC_ALL, inState.locale.c_str());
}

std::string SignalText(int inSignal) { return "signal " + std::to_string(inSignal); }

void RedirectStdoutToStderr() {
  std::fflush(stdout);
  _dup2(_fileno(stderr), _fileno(stdout));
}

std::string MakeTemporaryFolder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0) return std::string();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder = std::wstring(base, n) + L"keelson-validate-" + std::to_wstring(random());
    if (CreateDirectoryW(folder.c_str(), nullptr)) return Narrow(folder);
  }
  return std::string();
}

std::vector<std::string> Arguments(int argc, char** argv) {
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  if (wide != nullptr) LocalFree(wide);
  if (arguments.empty() && argc > 1) arguments.assign(argv + 1, argv + argc);
  return arguments;
}

}  // namespace keelsonvalidate
