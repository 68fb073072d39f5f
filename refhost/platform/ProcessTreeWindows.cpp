/*
 * Starts a child inside a job object, waits for it, ends it with all that runs in the job, and
 * reads its memory. Start builds the list of handles to inherit and the command line, creates the
 * child suspended, puts it into the job and only then lets it run. Platform owns the process and
 * job handles and closes them when it is destroyed. Wait and EndAll both finish in
 * Platform::Check, which stores the exit code that HowItEnded, Exited and Status read. The
 * destructor calls EndAll first, so the handles are still open when the child is ended.
 */
#include "refhost/ProcessTree.h"

#if defined(_WIN32)

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "refhost/TextConversion.h"

namespace refhost {

namespace {

constexpr int kStartAttempts = 3;

std::wstring Wide(const std::string& inUTF8) {
  const velmar::utility::UTF16String units = FromUTF8(inUTF8);
  return std::wstring(units.begin(), units.end());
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
    // Backslashes are special only before a quote. One backslash and a quote in the argument
    // become three backslashes and a quote: two stand for the backslash, the third escapes the
    // quote. Before any other character the count stays as it was.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

struct ProcessTree::Platform {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  DWORD id = 0;
  std::mutex mutex;
  bool ended = false;
  bool endedByHost = false;
  DWORD code = 0;

  ~Platform() {
    if (job != nullptr) ::CloseHandle(job);  // kills what is left in it
    if (process != nullptr) ::CloseHandle(process);
  }
  bool Check(DWORD inWait) {
    if (ended) return true;
    // The wait comes before the lock, so EndAll can take the mutex and end the child while another
    // thread is waiting here.
    if (::WaitForSingleObject(process, inWait) != WAIT_OBJECT_0) return false;
    std::lock_guard<std::mutex> lock(mutex);
    ::GetExitCodeProcess(process, &code);
    // Whatever the child started goes with it.
    if (job != nullptr) ::TerminateJobObject(job, 1);
    return ended = true;
  }
};

ProcessTree::ProcessTree(std::unique_ptr<Platform> inPlatform) : mPlatform(std::move(inPlatform)) {}

ProcessTree::~ProcessTree() { EndAll(); }

// An inherited handle has the same value in the child as in the host, so the host's number can be
// passed on as text.
std::string ProcessTree::ChildHandle(const Launch& inLaunch, size_t inIndex) {
  return std::to_string(static_cast<unsigned long long>(static_cast<uintptr_t>(inLaunch.inherit[inIndex])));
}

std::unique_ptr<ProcessTree> ProcessTree::Start(const Launch& inLaunch, std::string& outError) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr);
  auto standard = [&](intptr_t inHandle) {
    return inHandle == kNullDevice ? null : reinterpret_cast<HANDLE>(inHandle);
  };
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard(inLaunch.input);
  startup.StartupInfo.hStdOutput = standard(inLaunch.output);
  startup.StartupInfo.hStdError = standard(inLaunch.error);

  // The handle list: the child inherits these and nothing else.
  std::vector<HANDLE> handles;
  // Lists each handle once, even when several streams share it, as when input, output and error
  // all go to the null device. A handle in the list must also be marked inheritable, or the
  // process cannot be created.
  auto add = [&](HANDLE inHandle) {
    if (inHandle == nullptr || inHandle == INVALID_HANDLE_VALUE) return;
    if (std::find(handles.begin(), handles.end(), inHandle) != handles.end()) return;
    ::SetHandleInformation(inHandle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    handles.push_back(inHandle);
  };
  add(startup.StartupInfo.hStdInput);
  add(startup.StartupInfo.hStdOutput);
  add(startup.StartupInfo.hStdError);
  for (intptr_t handle : inLaunch.inherit) add(reinterpret_cast<HANDLE>(handle));
  // This first call is expected to fail; it only reports how many bytes the list needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  // The attribute list keeps a pointer to the contents of handles rather than a copy, so both
  // vectors must stay unchanged until the process is created.
  std::vector<char> attributeBytes(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBytes.data());
  bool listed = size > 0 && ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                            handles.size() * sizeof(HANDLE), nullptr, nullptr);
  if (listed) startup.lpAttributeList = attributes;

  // The program's path is also the first word of the command line, where the child expects its own
  // name.
  std::wstring commandLine = Quoted(Wide(inLaunch.program));
  for (const std::string& argument : inLaunch.arguments) commandLine += L" " + Quoted(Wide(argument));
  const std::wstring program = Wide(inLaunch.program);
  PROCESS_INFORMATION info{};
  const DWORD flags =
      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  // Under Wine a busy machine now and then loses a new process in its own
  // start-up, before it runs any of its code: CreateProcess then fails with
  // ERROR_INTERNAL_ERROR. Nothing of the child ran, so the start is tried
  // again; any other error is final.
  BOOL started = FALSE;
  DWORD error = 0;
  // At most three attempts, with pauses of 20 ms and then 40 ms between them. CreateProcessW may
  // write into the command line, so it is given a buffer that can be changed.
  for (int attempt = 1;; ++attempt) {
    started = ::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                               &startup.StartupInfo, &info);
    // Read at once, since the calls that follow can replace the thread's last error.
    error = ::GetLastError();
    if (started || error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) break;
    ::Sleep(20 * attempt);
  }
  if (listed) ::DeleteProcThreadAttributeList(attributes);
  // The child has its own copy by now, so the host's handle to the null device is no longer
  // needed.
  if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
  if (!started) {
    outError = "cannot start " + inLaunch.program + " (error " + std::to_string(error) + ")";
    return nullptr;
  }
  auto platform = std::make_unique<Platform>();
  platform->process = info.hProcess;
  platform->id = info.dwProcessId;
  // The job is in place before the child runs a single instruction, so
  // everything it starts is in it too; closing the last handle to the job
  // ends whatever is left.
  platform->job = ::CreateJobObjectW(nullptr, nullptr);
  if (platform->job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(platform->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    if (!::AssignProcessToJobObject(platform->job, info.hProcess)) {
      ::CloseHandle(platform->job);
      // Without a job, Check and EndAll skip the job calls and EndAll ends only the child itself.
      platform->job = nullptr;
    }
  }
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  return std::unique_ptr<ProcessTree>(new ProcessTree(std::move(platform)));
}

bool ProcessTree::Wait(Clock::time_point inDeadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(inDeadline - Clock::now()).count();
    // Waits at most a minute per round. The cast to milliseconds drops the fraction, so one is
    // added: with 12.7 ms left, 12 becomes 13 and the wait does not wake just before the deadline.
    const DWORD wait = left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<DWORD>(left) + 1;
    if (mPlatform->Check(wait)) return true;
    if (Clock::now() >= inDeadline) return false;
  }
}

void ProcessTree::EndAll() {
  {
    std::lock_guard<std::mutex> lock(mPlatform->mutex);
    if (mPlatform->ended) return;
    // Both calls below end the child with code 1, which reads like an ordinary exit with status 1;
    // this flag is what tells the host's ending apart.
    mPlatform->endedByHost = true;
    if (mPlatform->job != nullptr) ::TerminateJobObject(mPlatform->job, 1);
    ::TerminateProcess(mPlatform->process, 1);
  }
  // Outside the block above, since Check locks the same mutex.
  mPlatform->Check(INFINITE);
}

// For example, 0xC0000005 is reported as an exception and 3 as an exit status.
std::string ProcessTree::HowItEnded() const {
  char text[64];
  const DWORD code = mPlatform->code;
  // Exception codes have both top bits set; anything else is an exit code.
  if ((code & 0xC0000000u) == 0xC0000000u)
    std::snprintf(text, sizeof text, "ended with exception 0x%08lX", static_cast<unsigned long>(code));
  else
    std::snprintf(text, sizeof text, "exited with status %lu", static_cast<unsigned long>(code));
  return text;
}

// Meaningful only once the child has ended: the code starts at 0, which would count as an exit.
bool ProcessTree::Exited() const { return (mPlatform->code & 0xC0000000u) != 0xC0000000u; }

uint32_t ProcessTree::Status() const { return mPlatform->code; }

bool ProcessTree::EndedByHost() const { return mPlatform->endedByHost; }

uint64_t ProcessTree::Id() const { return mPlatform->id; }

bool ProcessTree::ReadMemory(uint64_t inAddress, char* outBytes, uint64_t inSize) const {
  uint64_t done = 0;
  while (done < inSize) {
    // Reads at most 1 GiB per call, so a larger range takes several rounds, each going on from the
    // bytes done.
    const SIZE_T chunk = static_cast<SIZE_T>(std::min<uint64_t>(inSize - done, 1u << 30));
    SIZE_T n = 0;
    if (!::ReadProcessMemory(mPlatform->process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(inAddress + done)),
                             outBytes + done, chunk, &n) ||
        n == 0)
      return false;
    done += n;
  }
  return true;
}

}  // namespace refhost

#endif
