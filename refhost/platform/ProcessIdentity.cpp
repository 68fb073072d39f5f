/*
 * Pairs a process id with the process's start time, and later tells whether that same process
 * still runs. StartOf reads the start for both steps: Current records it, and Runs reads it again
 * and compares, so a reused id does not match.
 */
#include "ProcessIdentity.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace refhost {

#if defined(_WIN32)

namespace {

uint64_t StartOf(HANDLE inProcess) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(inProcess, &created, &exited, &kernel, &user)) return 0;
  return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

}  // namespace

ProcessIdentity ProcessIdentity::Current() { return {::GetCurrentProcessId(), StartOf(::GetCurrentProcess())}; }

bool ProcessIdentity::Runs() const {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // it runs, as someone else's
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, so the exit code is
  // checked too.
  const bool runs = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE && StartOf(process) == start;
  ::CloseHandle(process);
  return runs;
}

#else

namespace {

// Linux: field 22 of /proc/<pid>/stat, the start in clock ticks after boot;
// 0 where there is no such file.
uint64_t StartOf(uint64_t inId) {
  std::ifstream in("/proc/" + std::to_string(inId) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name before this parenthesis may itself hold spaces and parentheses, so fields are
  // counted from the last one.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // The first word after the name is field 3; twenty reads leave field 22.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  return std::strtoull(field.c_str(), nullptr, 10);
}

}  // namespace

ProcessIdentity ProcessIdentity::Current() {
  const uint64_t id = static_cast<uint64_t>(::getpid());
  return {id, StartOf(id)};
}

bool ProcessIdentity::Runs() const {
  // Signal 0 only asks whether the process exists; EPERM means it does, under another user.
  if (id == 0 || (::kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM)) return false;
  return start == 0 || StartOf(id) == start;
}

#endif

}  // namespace refhost
