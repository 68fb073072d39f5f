// What the tests that let a fault end a child process share: the fault
// signals, their actions as the test program started (the process without
// the guard), and whether a sanitizer's handlers stand in front of them.
// POSIX only.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace keelson_test {

// Address and thread sanitizers put deadly-signal handlers of their own in
// place before the program starts; a signal that reaches them ends the
// process with their report and exit code instead of the signal itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerHandlesSignals = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerHandlesSignals = true;
#else
constexpr bool kSanitizerHandlesSignals = false;
#endif
#else
constexpr bool kSanitizerHandlesSignals = false;
#endif

inline const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The fault signals' actions before any guarded call (a sanitizer's
// handlers included), taken while the test program starts.
class StartupActions {
 public:
  StartupActions() {
    for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], nullptr, &mActions[i]);
  }
  void Restore() const {
    for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], &mActions[i], nullptr);
  }

 private:
  struct sigaction mActions[4];
};
inline const StartupActions gStartupActions;

// A child that dies of a fault on purpose leaves no core file.
inline void NoCoreDumps() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

}  // namespace keelson_test
