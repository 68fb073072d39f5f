// A fault signal that another process sends is no fault of the plug-in,
// even while the receiving process is inside a guarded call: it must end
// that process exactly as it would have without the guard.
//
// The child makes a guarded call whose plug-in calls back into host code
// that says so through a pipe and then sleeps; the parent, a separate
// process, then sends the signal with kill(2).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "FaultPluginHarness.h"
#include "FaultSignals.h"

namespace keelson_test {
namespace {

// Exit code of a child whose guarded call came back: the guard took the
// signal for a fault.
constexpr int kGuardReturned = 3;

struct ChildEnd {
  bool signaled;
  int value;
  std::string err;  // what the child wrote to its standard error
};

void SleepForever() {
  for (;;) {
    timespec second{1, 0};
    nanosleep(&second, nullptr);
  }
}

// Forks a child that writes one byte to the pipe once it is where the
// signal is to find it, then sends it the signal from here.
template <class Body>
ChildEnd SendToChild(int inSignal, Body inBody) {
  int ready[2];
  int err[2];
  if (pipe(ready) != 0 || pipe(err) != 0) return ChildEnd{false, -1000, "pipe failed"};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    NoCoreDumps();
    close(ready[0]);
    close(err[0]);
    dup2(err[1], STDERR_FILENO);
    inBody(ready[1]);
    _exit(0);
  }
  close(ready[1]);
  close(err[1]);
  char byte = 0;
  ssize_t got;
  do {
    got = read(ready[0], &byte, 1);
  } while (got < 0 && errno == EINTR);
  close(ready[0]);
  if (got == 1) kill(pid, inSignal);

  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(err[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  close(err[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return ChildEnd{false, -1000, text};
  if (got != 1) return ChildEnd{false, -1001, text};
  if (WIFSIGNALED(status)) return ChildEnd{true, WTERMSIG(status), text};
  return ChildEnd{false, WEXITSTATUS(status), text};
}

// Host code the plug-in calls back into: tells the parent, then sleeps
// inside the guarded call until the signal comes.
void AnnounceAndSleep(void* inPipe) {
  const int fd = *static_cast<int*>(inPipe);
  const char byte = 1;
  if (write(fd, &byte, 1) != 1) _exit(100);
  SleepForever();
}

TEST(ExternalSignal, SignalSentByAnotherProcessDuringAGuardedCallEndsTheProcessAsWithoutGuard) {
  FaultEntry();  // the plug-in loaded, and the guard's handlers in place, before forking
  FaultPluginRequest warmUp = Request(kFaultNone, 0);
  ASSERT_EQ(0, GuardedCall(warmUp, u"External"));

  for (int signal : kFaultSignals) {
    SCOPED_TRACE(std::string("signal ") + std::to_string(signal));
    refhost::Reset();
    const ChildEnd guarded = SendToChild(signal, [](int inReady) {
      int fd = inReady;
      FaultPluginRequest request = Request(kFaultNone, 0, AnnounceAndSleep, &fd);
      GuardedCall(request, u"External");
      _exit(kGuardReturned);
    });
    const ChildEnd baseline = SendToChild(signal, [](int inReady) {
      gStartupActions.Restore();
      const char byte = 1;
      if (write(inReady, &byte, 1) != 1) _exit(100);
      SleepForever();
    });

    EXPECT_EQ(std::string::npos, guarded.err.find("crash report")) << guarded.err;
    EXPECT_FALSE(!guarded.signaled && guarded.value == kGuardReturned) << "the guard took the signal for a fault";
    EXPECT_EQ(baseline.signaled, guarded.signaled);
    EXPECT_EQ(baseline.value, guarded.value);
    if (!kSanitizerHandlesSignals) {
      EXPECT_TRUE(guarded.signaled) << "exited with " << guarded.value << "; " << guarded.err;
      EXPECT_EQ(signal, guarded.value);
    }
  }
}

}  // namespace
}  // namespace keelson_test
