#include "ScannerProcess.h"

#if defined(_WIN32)

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "refhost/TextConversion.h"

namespace refhost {

namespace {

std::wstring Wide(const std::string& inUTF8) {
  const velmar::utility::UTF16String units = FromUTF8(inUTF8);
  return std::wstring(units.begin(), units.end());
}

std::string SystemText(const char* inWhat) {
  return std::string(inWhat) + " failed (error " + std::to_string(::GetLastError()) + ")";
}

// One argument as the C runtime splits a command line: quoted, with the
// backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& inArgument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : inArgument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

DWORD Milliseconds(ScannerProcess::Clock::time_point inDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(inDeadline - ScannerProcess::Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60000 ? 60000 : static_cast<DWORD>(left.count()) + 1;
}

std::string Describe(DWORD inCode) {
  char text[64];
  // Exception codes have both top bits set; anything else is an exit code.
  if ((inCode & 0xC0000000u) == 0xC0000000u)
    std::snprintf(text, sizeof text, "ended with exception 0x%08lX", static_cast<unsigned long>(inCode));
  else
    std::snprintf(text, sizeof text, "exited with status %lu", static_cast<unsigned long>(inCode));
  return text;
}

}  // namespace

struct ScannerProcess::Platform {
  HANDLE process = nullptr;
  HANDLE channel = INVALID_HANDLE_VALUE;  // the host's end, overlapped
  HANDLE event = nullptr;
  bool ended = false;
  DWORD code = 0;

  ~Platform() {
    CloseChannel();
    if (event != nullptr) ::CloseHandle(event);
    if (process != nullptr) ::CloseHandle(process);
  }
  void CloseChannel() {
    if (channel != INVALID_HANDLE_VALUE) ::CloseHandle(channel);
    channel = INVALID_HANDLE_VALUE;
  }
  bool Ended(DWORD inWait) {
    if (ended) return true;
    if (::WaitForSingleObject(process, inWait) != WAIT_OBJECT_0) return false;
    ::GetExitCodeProcess(process, &code);
    return ended = true;
  }
  void KillNow() {
    if (ended) return;
    ::TerminateProcess(process, 1);
    Ended(INFINITE);
  }
  // Runs one overlapped transfer to its end, or until the deadline.
  enum class Io { kDone, kClosed, kTimedOut };
  Io Transfer(bool inWrite, void* ioBytes, DWORD inCount, DWORD& outDone, DWORD inWait) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    const BOOL ok = inWrite ? ::WriteFile(channel, ioBytes, inCount, nullptr, &overlapped)
                            : ::ReadFile(channel, ioBytes, inCount, nullptr, &overlapped);
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) return Io::kClosed;
    if (::WaitForSingleObject(event, inWait) != WAIT_OBJECT_0) {
      ::CancelIo(channel);
      ::GetOverlappedResult(channel, &overlapped, &outDone, TRUE);
      return Io::kTimedOut;
    }
    if (!::GetOverlappedResult(channel, &overlapped, &outDone, FALSE)) return Io::kClosed;
    return outDone == 0 && !inWrite ? Io::kClosed : Io::kDone;
  }
};

ScannerProcess::ScannerProcess(std::unique_ptr<Platform> inPlatform) : mPlatform(std::move(inPlatform)) {}

ScannerProcess::~ScannerProcess() {
  mPlatform->CloseChannel();
  mPlatform->KillNow();
}

std::unique_ptr<ScannerProcess> ScannerProcess::Start(const std::string& inProgram, std::string& outError) {
  static std::atomic<unsigned> counter{0};
  wchar_t name[128];
  std::swprintf(name, 128, L"\\\\.\\pipe\\keelson-scanner-%lu-%u-%llu",
                static_cast<unsigned long>(::GetCurrentProcessId()), counter.fetch_add(1),
                static_cast<unsigned long long>(::GetTickCount64()));
  auto platform = std::make_unique<Platform>();
  platform->channel = ::CreateNamedPipeW(
      name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr);
  if (platform->channel == INVALID_HANDLE_VALUE) {
    outError = SystemText("CreateNamedPipeW");
    return nullptr;
  }
  platform->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Only the scanner's end and the null device are inheritable.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  if (child == INVALID_HANDLE_VALUE || platform->event == nullptr) {
    outError = SystemText("opening the scanner's channel");
    if (child != INVALID_HANDLE_VALUE) ::CloseHandle(child);
    return nullptr;
  }
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
  const std::wstring program = Wide(inProgram);
  std::wstring commandLine = Quoted(program) + L" --channel " +
                             std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(child)));
  PROCESS_INFORMATION info{};
  const BOOL started =
      ::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info);
  const DWORD error = ::GetLastError();
  ::CloseHandle(child);
  if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
  if (!started) {
    outError = "cannot start " + inProgram + " (error " + std::to_string(error) + ")";
    return nullptr;
  }
  ::CloseHandle(info.hThread);
  platform->process = info.hProcess;
  return std::unique_ptr<ScannerProcess>(new ScannerProcess(std::move(platform)));
}

bool ScannerProcess::Send(const std::string& inBytes) {
  size_t done = 0;
  while (done < inBytes.size()) {
    DWORD n = 0;
    if (mPlatform->Transfer(true, const_cast<char*>(inBytes.data() + done), static_cast<DWORD>(inBytes.size() - done),
                            n, 30000) != Platform::Io::kDone)
      return false;
    done += n;
  }
  return true;
}

ScannerProcess::ReadStatus ScannerProcess::Read(std::string& ioBytes, Clock::time_point inDeadline) {
  if (mPlatform->channel == INVALID_HANDLE_VALUE) return ReadStatus::kClosed;
  char buffer[65536];
  DWORD n = 0;
  switch (mPlatform->Transfer(false, buffer, sizeof buffer, n, Milliseconds(inDeadline))) {
    case Platform::Io::kDone:
      ioBytes.append(buffer, n);
      return ReadStatus::kData;
    case Platform::Io::kTimedOut:
      if (n > 0) {
        ioBytes.append(buffer, n);
        return ReadStatus::kData;
      }
      return Clock::now() >= inDeadline ? ReadStatus::kTimedOut : Read(ioBytes, inDeadline);
    case Platform::Io::kClosed:
      break;
  }
  return ReadStatus::kClosed;
}

std::string ScannerProcess::Finish(Clock::time_point inDeadline) {
  mPlatform->CloseChannel();
  if (!mPlatform->Ended(Milliseconds(inDeadline))) mPlatform->KillNow();
  return Describe(mPlatform->code);
}

void ScannerProcess::Kill() {
  mPlatform->CloseChannel();
  mPlatform->KillNow();
}

std::string ScannerProcess::InstalledProgram() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ScannerProcess::InstalledProgram), &self))
    return std::string();
  wchar_t buffer[32768];
  const DWORD n = ::GetModuleFileNameW(self, buffer, 32768);
  if (n == 0 || n >= 32768) return std::string();
  std::wstring path(buffer, n);
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
  const std::wstring program = folder + L"\\keelson-plugin-scanner";
  return ToUTF8(velmar::utility::UTF16String(program.begin(), program.end()));
}

bool ScannerProcess::ParseChannel(const char* inText, intptr_t& outChannel) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(inText, &end, 10);
  if (end == inText || *end != '\0' || value == 0) return false;
  outChannel = static_cast<intptr_t>(value);
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(outChannel), &flags) != 0;
}

bool ScannerProcess::ChildRead(intptr_t inChannel, char* outBytes, size_t inMax, size_t& outCount) {
  DWORD n = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(inChannel), outBytes, static_cast<DWORD>(inMax), &n, nullptr) || n == 0)
    return false;
  outCount = n;
  return true;
}

bool ScannerProcess::ChildWrite(intptr_t inChannel, const std::string& inBytes) {
  size_t done = 0;
  while (done < inBytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(inChannel), inBytes.data() + done,
                     static_cast<DWORD>(inBytes.size() - done), &n, nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

void ScannerProcess::ChildSetUp() {
  // A plug-in that crashes the scanner ends it, with no dialog to wait on.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

void ScannerProcess::ChildExit(int inStatus) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(inStatus));
  std::_Exit(inStatus);
}

}  // namespace refhost

#endif
