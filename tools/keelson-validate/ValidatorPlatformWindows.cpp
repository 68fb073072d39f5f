/*
 * Runs a check in a child copy of this program over two pipes, and records and puts back process
 * state through the Windows API. RunChild passes the value of a pipe handle after
 * "--result-channel", and WriteResult in the child turns it back into a handle. Meanwhile RunChild
 * empties both pipes until the child ends or its time is up, then sorts the end into an exit code
 * or a fault code. Text is UTF-8 at the interface and UTF-16 in the system calls, with Wide and
 * Narrow between them.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "ValidatorPlatform.h"
#include "refhost/ProcessTree.h"

namespace keelsonvalidate {

namespace {

// The first call measures and the second converts. Empty input returns early because the API
// treats a length of 0 as an error. The length is passed explicitly, so no terminator is counted
// or stored.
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

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the API stores a pointer to memory of its own through the
// cast argument, and LocalFree must release it. IGNORE_INSERTS is needed because no insert values
// are passed. If the system has no text for the code, buffer stays null and the result is just the
// number, as in " (error 126)".
std::string SystemMessage(DWORD inError) {
  wchar_t* buffer = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 inError, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = buffer != nullptr ? buffer : L"";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return Narrow(text) + " (error " + std::to_string(inError) + ")";
}

}  // namespace

void* LoadPluginLibrary(const std::string& inUTF8Path, std::string& outError) {
  // Without this mode a failed load can open a message box, and the process would wait for someone
  // to close it.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The libraries the plug-in depends on are looked for in its own folder and the default
  // directories, not in the current folder or PATH. The search flag for its own folder requires a
  // full path.
  HMODULE library = LoadLibraryExW(Wide(inUTF8Path).c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  // Taken before SetErrorMode runs again, since a later call may overwrite the last error.
  const DWORD error = GetLastError();
  SetErrorMode(previous);
  if (library == nullptr) outError = SystemMessage(error);
  return reinterpret_cast<void*>(library);
}

void* FindExport(void* inLibrary, const char* inName) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(inLibrary), inName));
}

namespace {

// Everything the pipe holds now, without waiting: to outInto, or to this
// process's standard error.
void Drain(HANDLE inPipe, std::string* outInto) {
  char buffer[65536];
  for (;;) {
    DWORD available = 0;
    // ReadFile would wait on an empty pipe, so the available bytes are asked for first. The peek
    // fails once the pipe is empty and its writers are gone, which ends the loop too.
    if (!PeekNamedPipe(inPipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    DWORD n = 0;
    if (!ReadFile(inPipe, buffer, available < sizeof buffer ? available : sizeof buffer, &n, nullptr) || n == 0) return;
    if (outInto != nullptr) {
      outInto->append(buffer, n);
    } else {
      DWORD written = 0;
      // A failed write is ignored and the loop goes on reading, so trouble with this process's
      // standard error does not leave the child blocked on a full pipe.
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), buffer, n, &written, nullptr);
    }
  }
}

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& inArguments, int inTimeoutMs) {
  ChildOutcome outcome;
  wchar_t self[32768];
  const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
  HANDLE outputRead = nullptr, outputWrite = nullptr, resultRead = nullptr, resultWrite = nullptr;
  // Null security attributes make the handles non-inheritable by default; the ones meant for the
  // child are named in launch below.
  if (!CreatePipe(&outputRead, &outputWrite, nullptr, 0) || !CreatePipe(&resultRead, &resultWrite, nullptr, 0)) {
    outcome.startError = "cannot make a pipe: " + SystemMessage(GetLastError());
    for (HANDLE handle : {outputRead, outputWrite, resultRead, resultWrite})
      if (handle != nullptr) CloseHandle(handle);
    return outcome;
  }
  refhost::ProcessTree::Launch launch;
  launch.program = Narrow(std::wstring(self, length));
  launch.output = reinterpret_cast<intptr_t>(outputWrite);
  launch.error = reinterpret_cast<intptr_t>(outputWrite);
  launch.inherit = {reinterpret_cast<intptr_t>(resultWrite)};
  launch.arguments = inArguments;
  launch.arguments.push_back("--result-channel");
  launch.arguments.push_back(refhost::ProcessTree::ChildHandle(launch, 0));
  std::unique_ptr<refhost::ProcessTree> tree = refhost::ProcessTree::Start(launch, outcome.startError);
  // Closed whether or not the start succeeded; from here on this process needs only the read ends.
  CloseHandle(outputWrite);
  CloseHandle(resultWrite);
  if (tree) {
    outcome.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(inTimeoutMs);
    // Emptying both pipes every round keeps a child with much output from stalling and being taken
    // for one that hangs. Waiting in steps of 5 ms, the loop can pass the deadline by about one
    // step.
    for (;;) {
      Drain(outputRead, nullptr);
      Drain(resultRead, &outcome.result);
      if (tree->Wait(std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        outcome.timedOut = true;
        tree->EndAll();
        break;
      }
    }
    // What it wrote before it ended; the pipes are not read to their end.
    Drain(outputRead, nullptr);
    Drain(resultRead, &outcome.result);
    const uint32_t code = tree->Status();
    // An exception code, or a breakpoint's, ends a process that died of an
    // unhandled fault.
    if (!outcome.timedOut && tree->Exited() && code != 0x80000003u) {
      outcome.exited = true;
      outcome.exitCode = static_cast<int>(code);
    } else if (!outcome.timedOut) {
      outcome.faultCode = code;
    }
  }
  CloseHandle(outputRead);
  CloseHandle(resultRead);
  return outcome;
}

// The channel is the handle's value in decimal. Text that is not a number gives 0, which is
// refused as a null handle.
bool WriteResult(const std::string& inChannel, const std::string& inBytes) {
  HANDLE channel = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(inChannel.c_str(), nullptr, 10)));
  if (channel == nullptr) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < inBytes.size();) {
    DWORD written = 0;
    // Pieces of at most 1 MiB keep the size within a DWORD: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    // A write of 0 bytes counts as failure, or the loop might not end.
    const DWORD piece = static_cast<DWORD>(inBytes.size() - done < (1u << 20) ? inBytes.size() - done : (1u << 20));
    ok = WriteFile(channel, inBytes.data() + done, piece, &written, nullptr) && written > 0;
    done += written;
  }
  // CloseHandle stands first so that the channel is closed after a failed write as well.
  return CloseHandle(channel) && ok;
}

// Counts kernel handles of every kind, such as events and threads, not just files. If the query
// fails, the result is 0.
int CountOpenDescriptors() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

ProcessState CaptureProcessState() {
  ProcessState state;
  std::wstring folder(32768, L'\0');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), &folder[0]);
  // On success the length leaves out the NUL; if the buffer is too small it is the size needed. A
  // length below the buffer size therefore means the whole path is there.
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
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    // A thread snapshot covers the whole system whatever process id is given, so the entries are
    // filtered by owner.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
      state.threads += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
  }
  return state;
}

// An empty field means the capture got no value, so that part is left as it is. Streams and
// threads are recorded for comparison only.
void RestoreProcessState(const ProcessState& inState) {
  if (!inState.workingFolder.empty()) SetCurrentDirectoryW(Wide(inState.workingFolder).c_str());
  if (!inState.locale.empty()) setlocale(LC_ALL, inState.locale.c_str());
}

std::string SignalText(int inSignal) { return "signal " + std::to_string(inSignal); }

void RedirectStdoutToStderr() {
  // Text still in the buffer has to leave through the old descriptor; after _dup2 it would come
  // out on standard error.
  std::fflush(stdout);
  _dup2(_fileno(stderr), _fileno(stdout));
}

std::string MakeTemporaryFolder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0) return std::string();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // GetTempPathW returns a path ending in a backslash, so the name follows directly.
    // CreateDirectoryW fails on an existing name, which makes any folder returned a new one; after
    // 100 failures the result is empty.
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
  // The narrow argv may have lost characters outside the code page, so it serves only when the
  // wide command line yields no arguments.
  if (arguments.empty() && argc > 1) arguments.assign(argv + 1, argv + argc);
  return arguments;
}

}  // namespace keelsonvalidate
