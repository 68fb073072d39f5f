#include "Interruption.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "refhost/DestinationGuard.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace keelsonhost {

namespace {

enum class Phase { kIdle, kConverting, kFinishing };

std::mutex sMutex;
Phase sPhase = Phase::kIdle;
std::shared_ptr<refhost::Cancellation> sCancellation;

void OnInterrupt() {
  std::unique_lock<std::mutex> lock(sMutex);
  if (sPhase == Phase::kFinishing) return;
  if (sPhase == Phase::kConverting && sCancellation && sCancellation->Cancel()) return;
  // Nothing to cancel, or an in-process conversion that cannot be: the old
  // file of a save comes back before the program ends.
  refhost::DestinationGuard::RestoreAllBeforeExit();
  Interruption::EndCancelled();
}

#if defined(_WIN32)
BOOL WINAPI ConsoleHandler(DWORD inEvent) {
  if (inEvent != CTRL_C_EVENT && inEvent != CTRL_BREAK_EVENT) return FALSE;
  OnInterrupt();
  return TRUE;
}
#endif

#if !defined(_WIN32)
// Before any conversion nothing needs putting back: the program ends at
// once, from the handler (write and _exit are safe there).
void EndAtOnce(int) {
  static const char kText[] = "keelson-host: cancelled\n";
  ssize_t ignored = write(2, kText, sizeof kText - 1);
  (void)ignored;
  _exit(130);
}

// From the first conversion on, the signals wait for a thread of their own,
// blocked in this thread and in every thread started after it.
void WatchOnAThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
      for (;;) {
        int got = 0;
        if (sigwait(&signals, &got) == 0) OnInterrupt();
      }
    }).detach();
  });
}
#endif

}  // namespace

void Interruption::Start() {
#if defined(_WIN32)
  ::SetConsoleCtrlHandler(ConsoleHandler, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = EndAtOnce;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

void Interruption::Converting(const std::shared_ptr<refhost::Cancellation>& inCancellation) {
#if !defined(_WIN32)
  WatchOnAThread();
#endif
  std::lock_guard<std::mutex> lock(sMutex);
  sPhase = Phase::kConverting;
  sCancellation = inCancellation;
}

void Interruption::Finishing() {
  std::lock_guard<std::mutex> lock(sMutex);
  sPhase = Phase::kFinishing;
  sCancellation.reset();
}

void Interruption::EndCancelled() {
  std::fputs("keelson-host: cancelled\n", stderr);
  std::fflush(stderr);
  // No plug-in unload code and no exit handler a plug-in left runs now.
#if defined(_WIN32)
  ::TerminateProcess(::GetCurrentProcess(), 130);
#endif
  _exit(130);
}

}  // namespace keelsonhost
