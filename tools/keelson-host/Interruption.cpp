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

}  // namespace

void Interruption::Start() {
#if defined(_WIN32)
  ::SetConsoleCtrlHandler(ConsoleHandler, TRUE);
#else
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
#endif
}

void Interruption::Converting(const std::shared_ptr<refhost::Cancellation>& inCancellation) {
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
