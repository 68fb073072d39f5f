/*
 * Runs the scanner over a named pipe whose two ends work differently: the host's is overlapped, so
 * reads and writes can carry a time limit, while the scanner's is synchronous and simply blocks.
 * Start opens both ends itself, hands the client end to ProcessTree and keeps the server end in
 * Platform. Send and Read both go through Platform::Transfer, which shares one event and therefore
 * allows one transfer at a time. ParseChannel turns the handle number from the command line back
 * into the handle that ChildRead and ChildWrite use.
 */
#include "ScannerProcess.h"

#if defined(_WIN32)

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "refhost/ProcessTree.h"
#include "refhost/TextConversion.h"

namespace refhost {

namespace {

// Reads the thread's last error, so it has to be called before another system call replaces the
// code. Gives, for example, "CreateNamedPipeW failed (error 5)".
std::string SystemText(const char* inWhat) {
  return std::string(inWhat) + " failed (error " + std::to_string(::GetLastError()) + ")";
}

// Rounds up by one so that the wait does not finish just before the deadline (250.7 ms left gives
// 251), and caps it at 60000; Read waits again when the cap ends first.
DWORD Milliseconds(ScannerProcess::Clock::time_point inDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(inDeadline - ScannerProcess::Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60000 ? 60000 : static_cast<DWORD>(left.count()) + 1;
}

}  // namespace

struct ScannerProcess::Platform {
  std::unique_ptr<ProcessTree> tree;
  HANDLE channel = INVALID_HANDLE_VALUE;  // the host's end, overlapped
  HANDLE event = nullptr;

  // Also cleans up when Start returns early, before there is a ScannerProcess whose destructor
  // could close the pipe.
  ~Platform() {
    CloseChannel();
    if (event != nullptr) ::CloseHandle(event);
  }
  void CloseChannel() {
    if (channel != INVALID_HANDLE_VALUE) ::CloseHandle(channel);
    channel = INVALID_HANDLE_VALUE;
  }
  // Runs one overlapped transfer to its end, or until the deadline.
  enum class Io { kDone, kClosed, kTimedOut };
  // Starts the transfer, then waits on the event for up to inWait milliseconds. outDone may be
  // above zero even with kTimedOut, since bytes can arrive before the cancellation takes hold. The
  // byte count argument of ReadFile and WriteFile stays null because GetOverlappedResult delivers
  // the count.
  Io Transfer(bool inWrite, void* ioBytes, DWORD inCount, DWORD& outDone, DWORD inWait) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    const BOOL ok = inWrite ? ::WriteFile(channel, ioBytes, inCount, nullptr, &overlapped)
                            : ::ReadFile(channel, ioBytes, inCount, nullptr, &overlapped);
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) return Io::kClosed;
    // On a timeout the request is cancelled and then waited for (TRUE): the system may write to
    // the OVERLAPPED and the buffer until it has finished, and both live on the stack of this call
    // or its caller.
    if (::WaitForSingleObject(event, inWait) != WAIT_OBJECT_0) {
      ::CancelIo(channel);
      ::GetOverlappedResult(channel, &overlapped, &outDone, TRUE);
      return Io::kTimedOut;
    }
    if (!::GetOverlappedResult(channel, &overlapped, &outDone, FALSE)) return Io::kClosed;
    // A read that completes without bytes is taken as the end of the channel.
    return outDone == 0 && !inWrite ? Io::kClosed : Io::kDone;
  }
};

ScannerProcess::ScannerProcess(std::unique_ptr<Platform> inPlatform) : mPlatform(std::move(inPlatform)) {}

ScannerProcess::~ScannerProcess() {
  mPlatform->CloseChannel();
  if (mPlatform->tree) mPlatform->tree->EndAll();
}

std::unique_ptr<ScannerProcess> ScannerProcess::Start(const std::string& inProgram, std::string& outError,
                                                      intptr_t inDataFile) {
  // Together with the process id and the tick count this gives each call its own pipe name; the
  // atomic keeps two threads in Start from drawing the same number.
  static std::atomic<unsigned> counter{0};
  wchar_t name[128];
  std::swprintf(name, 128, L"\\\\.\\pipe\\keelson-scanner-%lu-%u-%llu",
                static_cast<unsigned long>(::GetCurrentProcessId()), counter.fetch_add(1),
                static_cast<unsigned long long>(::GetTickCount64()));
  auto platform = std::make_unique<Platform>();
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes the call fail if a pipe of this name already exists, and
  // the single instance is taken up by the client end opened below, so nobody else can connect.
  platform->channel = ::CreateNamedPipeW(
      name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr);
  if (platform->channel == INVALID_HANDLE_VALUE) {
    outError = SystemText("CreateNamedPipeW");
    return nullptr;
  }
  platform->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The scanner's end; the process tree makes it inheritable by the
  // scanner alone.
  HANDLE child = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (child == INVALID_HANDLE_VALUE || platform->event == nullptr) {
    outError = SystemText("opening the scanner's channel");
    if (child != INVALID_HANDLE_VALUE) ::CloseHandle(child);
    return nullptr;
  }
  ProcessTree::Launch launch;
  launch.program = inProgram;
  // Has to precede ChildHandle, which looks the handle up by its position: 0 for the channel, 1
  // for the data file.
  launch.inherit.push_back(reinterpret_cast<intptr_t>(child));
  launch.arguments = {"--channel", ProcessTree::ChildHandle(launch, 0)};
  if (inDataFile != kNoDataFile) {
    launch.inherit.push_back(inDataFile);
    launch.arguments.push_back("--data");
    launch.arguments.push_back(ProcessTree::ChildHandle(launch, 1));
  }
  platform->tree = ProcessTree::Start(launch, outError);
  ::CloseHandle(child);
  // The host's copy of the client end is closed by now in either case, so the pipe breaks once the
  // scanner ends. On failure Platform's destructor closes the rest.
  if (!platform->tree) return nullptr;
  return std::unique_ptr<ScannerProcess>(new ScannerProcess(std::move(platform)));
}

bool ScannerProcess::Send(const std::string& inBytes) {
  size_t done = 0;
  while (done < inBytes.size()) {
    DWORD n = 0;
    // Each transfer gets 30 seconds, not the whole message; a scanner that takes nothing for that
    // long is treated like one that no longer reads. The const_cast is there because Transfer has
    // one pointer for both directions, and a write only reads from it.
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
      // Bytes that came in while the read was being cancelled have already left the pipe, so they
      // are delivered as data rather than lost.
      if (n > 0) {
        ioBytes.append(buffer, n);
        return ReadStatus::kData;
      }
      // With 150 seconds to go and a silent scanner, the capped waits end after 60 and 120 seconds
      // and read again; the third one reaches the deadline.
      return Clock::now() >= inDeadline ? ReadStatus::kTimedOut : Read(ioBytes, inDeadline);
    case Platform::Io::kClosed:
      break;
  }
  return ReadStatus::kClosed;
}

std::string ScannerProcess::Finish(Clock::time_point inDeadline) {
  // Comes before the wait, since a scanner blocked in ChildRead ends only once the pipe breaks.
  mPlatform->CloseChannel();
  if (!mPlatform->tree->Wait(inDeadline)) mPlatform->tree->EndAll();
  return mPlatform->tree->HowItEnded();
}

void ScannerProcess::Kill() {
  mPlatform->CloseChannel();
  mPlatform->tree->EndAll();
}

// Leaves the pipe handle open for a thread that may be inside Transfer; its read fails when the
// scanner's end disappears, and Read returns kClosed.
void ScannerProcess::EndAll() { mPlatform->tree->EndAll(); }

bool ScannerProcess::ReadMemory(uint64_t inAddress, char* outBytes, uint64_t inSize) const {
  return mPlatform->tree->ReadMemory(inAddress, outBytes, inSize);
}

std::string ScannerProcess::InstalledProgram() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ScannerProcess::InstalledProgram), &self))
    return std::string();
  wchar_t buffer[32768];
  const DWORD n = ::GetModuleFileNameW(self, buffer, 32768);
  // A result equal to the buffer size means the path was cut off, so it is not used.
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
  // Zero is refused because it is the null handle; GetHandleInformation then tells whether the
  // number is an open handle in this process.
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
    // A write that reports no bytes counts as failure, as the loop would otherwise make no
    // progress.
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

ScannerProcess::ChildState ScannerProcess::ChildSnapshot() {
  ChildState state;
  const DWORD self = ::GetCurrentProcessId();
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD | TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    // The thread and process lists cover the whole system, so entries are matched by owner and
    // parent id. dwSize must be set before the first call, or it fails.
    for (BOOL more = ::Thread32First(snapshot, &thread); more; more = ::Thread32Next(snapshot, &thread))
      if (thread.th32OwnerProcessID == self) ++state.threads;
    PROCESSENTRY32W process{};
    process.dwSize = sizeof process;
    for (BOOL more = ::Process32FirstW(snapshot, &process); more; more = ::Process32NextW(snapshot, &process))
      if (process.th32ParentProcessID == self) state.children = true;
    ::CloseHandle(snapshot);
  }
  const HANDLE modules = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, self);
  if (modules != INVALID_HANDLE_VALUE) {
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    for (BOOL more = ::Module32FirstW(modules, &module); more; more = ::Module32NextW(modules, &module))
      ++state.libraries;
    ::CloseHandle(modules);
  }
  // handlers keeps its 0 here, so LeftBehind finds no difference in it and decides by threads,
  // libraries and children.
  return state;
}

void ScannerProcess::ChildAfterPluginCode() {}

// Unlike ExitProcess, TerminateProcess does not call the loaded DLLs' detach code, where a plug-in
// could hang or crash.
void ScannerProcess::ChildExit(int inStatus) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(inStatus));
  std::_Exit(inStatus);
}

}  // namespace refhost

#endif
