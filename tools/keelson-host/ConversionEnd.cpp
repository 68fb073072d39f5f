#include "ConversionEnd.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Commands.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace keelsonhost {
namespace {

// The conversion in progress ("open" or "save"), or null.
std::atomic<const char*> gDuring{nullptr};
std::once_flag gHookOnce;

#if !defined(_WIN32)
struct sigaction gPreviousAbort;
#else
void (*gPreviousAbort)(int) = SIG_DFL;
#endif

[[noreturn]] void EndNow(int inCode) {
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(inCode));
#endif
  _exit(inCode);
}

// From the exit hook or the abort handler: one line, written without the
// C library's buffers (abort may come with the heap or stdio broken).
[[noreturn]] void EndedByThePlugIn(const char* inWhat) {
  char line[96];
  const int length =
      std::snprintf(line, sizeof line, "keelson-host: the plug-in ended the process during %s\n", inWhat);
#if defined(_WIN32)
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
#else
  static_cast<void>(write(2, line, static_cast<std::size_t>(length)));
#endif
  EndNow(kExitConverterFailed);
}

void OnExit() {
  if (const char* what = gDuring.load()) {
    std::fflush(stdout);
    EndedByThePlugIn(what);
  }
}

void OnAbort(int inSignal) {
  if (const char* what = gDuring.load()) EndedByThePlugIn(what);
  // Not during a conversion: abort as it would have.
  std::signal(inSignal, SIG_DFL);
  std::raise(inSignal);
}

}  // namespace

ConversionEnd::During::During(const char* inWhat, bool inInProcess) : mActive(inInProcess) {
  if (!mActive) return;
  // Registered at the first conversion, after the scan loaded what it
  // loaded: the hook runs before the exit work of those libraries.
  std::call_once(gHookOnce, [] { std::atexit(OnExit); });
#if defined(_WIN32)
  gPreviousAbort = std::signal(SIGABRT, OnAbort);
#else
  struct sigaction action {};
  action.sa_handler = OnAbort;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, &gPreviousAbort);
#endif
  gDuring.store(inWhat);
}

ConversionEnd::During::~During() {
  if (!mActive) return;
  gDuring.store(nullptr);
#if defined(_WIN32)
  std::signal(SIGABRT, gPreviousAbort == SIG_ERR ? SIG_DFL : gPreviousAbort);
#else
  sigaction(SIGABRT, &gPreviousAbort, nullptr);
#endif
}

void ConversionEnd::Exit(int inCode) {
  std::fflush(stdout);
  std::fflush(stderr);
  EndNow(inCode);
}

}  // namespace keelsonhost
