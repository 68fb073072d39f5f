// What the guard does not handle must end the process just as it would
// with no guard installed. Each case runs in a child process; its end is
// compared with that of a child that raises the same fault with the
// signal actions the process started with.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "FaultPluginHarness.h"
#include "FaultSignals.h"

namespace keelson_test {
namespace {

// How a child ended: killed by a signal, or exited with a code.
struct ChildEnd {
  bool signaled;
  int value;
  bool operator==(const ChildEnd& inOther) const { return signaled == inOther.signaled && value == inOther.value; }
};
std::ostream& operator<<(std::ostream& inStream, const ChildEnd& inEnd) {
  return inStream << (inEnd.signaled ? "killed by signal " : "exited with ") << inEnd.value;
}

ChildEnd RunChild(const std::function<void()>& inBody) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    NoCoreDumps();
    // The child's dying words (a sanitizer's report, the host's crash
    // line) are expected; keep them out of the test's output.
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, STDERR_FILENO);
    inBody();
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return ChildEnd{false, -1000};
  if (WIFSIGNALED(status)) return ChildEnd{true, WTERMSIG(status)};
  return ChildEnd{false, WEXITSTATUS(status)};
}

// The child must have died of the fault: by the signal itself, or by a
// sanitizer's report (its handler was there before ours and is the one a
// fault goes to).
void ExpectDiedOf(const ChildEnd& inEnd, int inSignal) {
  EXPECT_FALSE(!inEnd.signaled && inEnd.value == 0) << "the child survived";
  if (!kSanitizerHandlesSignals) {
    EXPECT_EQ(inEnd, (ChildEnd{true, inSignal}));
  }
}

const velmar::utility::UTF16String kPluginName = u"Crashing converter";

struct FaultCase {
  const char* name;
  int32_t fault;
  int signal;
};
const FaultCase kFaultCases[] = {
    {"NullWrite", kFaultNullWrite, SIGSEGV},         {"BusError", kFaultBusError, SIGBUS},
    {"DivideByZero", kFaultDivideByZero, SIGFPE},    {"IllegalInstruction", kFaultIllegalInstruction, SIGILL},
    {"StackOverflow", kFaultStackOverflow, SIGSEGV},
};

void CallUnguarded(int32_t inFault) {
  FaultPluginRequest request = Request(inFault);
  FaultEntry()(kSelectorOpen, &request);
}

// The same fault, raised with the actions the process started with.
ChildEnd BaselineEnd(int32_t inFault) {
  static std::map<int32_t, ChildEnd> ends;
  auto found = ends.find(inFault);
  if (found != ends.end()) return found->second;
  FaultEntry();  // load the plug-in before forking, once
  const ChildEnd end = RunChild([inFault] {
    gStartupActions.Restore();
    CallUnguarded(inFault);
  });
  ends.emplace(inFault, end);
  return end;
}

void MakeNormalGuardedCall() {
  FaultPluginRequest request = Request(kFaultNone, 0);
  GuardedCall(request, kPluginName);
}

class GuardProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    refhost::Reset();
    FaultEntry();
  }
  void TearDown() override { refhost::Reset(); }
};

// The filter declines (0, continue the search; -1, continue execution,
// which a signal handler cannot honour): the fault goes on as if unguarded.
TEST_F(GuardProcess, DeclinedFaultEndsTheProcessAsWithoutGuard) {
  for (int32_t disposition : {0, -1}) {
    for (const FaultCase& c : kFaultCases) {
      SCOPED_TRACE(std::string(c.name) + ", disposition " + std::to_string(disposition));
      const ChildEnd end = RunChild([&] {
        refhost::SetFilterDisposition(disposition);
        FaultPluginRequest request = Request(c.fault);
        GuardedCall(request, kPluginName);
      });
      EXPECT_EQ(end, BaselineEnd(c.fault));
      ExpectDiedOf(end, c.signal);
    }
  }
}

TEST_F(GuardProcess, FaultOutsideAGuardEndsTheProcessAsWithoutGuard) {
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    const ChildEnd end = RunChild([&] {
      MakeNormalGuardedCall();  // handlers installed, this thread set up
      CallUnguarded(c.fault);
    });
    EXPECT_EQ(end, BaselineEnd(c.fault));
    ExpectDiedOf(end, c.signal);
  }
}

// A C++ exception from host code the plug-in called back into passes
// through the guard untouched and closes it: a later fault outside any guard
// is not sent back into the finished call.
TEST_F(GuardProcess, ExceptionThroughAGuardClosesIt) {
  FaultPluginRequest request = Request(
      kFaultNone, 0, [](void*) { throw std::runtime_error("from the host"); }, nullptr);
  EXPECT_THROW(GuardedCall(request, kPluginName), std::runtime_error);
  EXPECT_EQ(refhost::FilterCallCount(), 0u);
  EXPECT_TRUE(refhost::CrashReports().empty());

  const ChildEnd end = RunChild([] {
    FaultPluginRequest request = Request(
        kFaultNone, 0, [](void*) { throw std::runtime_error("from the host"); }, nullptr);
    try {
      GuardedCall(request, kPluginName);
    } catch (const std::runtime_error&) {
    }
    CallUnguarded(kFaultNullWrite);
  });
  EXPECT_EQ(end, BaselineEnd(kFaultNullWrite));
  ExpectDiedOf(end, SIGSEGV);
}

// While this thread is inside a guarded call, another thread faults
// outside any guard: this thread's guard must not take it.
TEST_F(GuardProcess, FaultOnAnotherThreadIsNotTakenByThisThreadsGuard) {
  struct Context {
    int32_t fault;
    bool otherThreadGuardedBefore;
  };
  const auto callback = [](void* inArg) {
    const Context* context = static_cast<const Context*>(inArg);
    std::thread other([context] {
      if (context->otherThreadGuardedBefore) MakeNormalGuardedCall();
      CallUnguarded(context->fault);
    });
    other.join();
  };
  for (const FaultCase& c : kFaultCases) {
    for (bool guardedBefore : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (guardedBefore ? ", other thread guarded before" : ""));
      const ChildEnd end = RunChild([&] {
        Context context{c.fault, guardedBefore};
        FaultPluginRequest request = Request(kFaultNone, 0, callback, &context);
        GuardedCall(request, kPluginName);
      });
      const ChildEnd baseline = RunChild([&] {
        gStartupActions.Restore();
        std::thread other([&] { CallUnguarded(c.fault); });
        other.join();
      });
      EXPECT_EQ(end, baseline);
      ExpectDiedOf(end, c.signal);
    }
  }
}

struct Sender {
  const char* name;
  void (*send)();
};
// Signals sent to the process as a whole. (One the thread sends to itself,
// with raise or pthread_kill, is the plug-in's crash, as RaiseException is
// on Windows: see the hostile plug-in's tests.)
const Sender kSenders[] = {
    {"kill", [] { kill(getpid(), SIGSEGV); }},
    {"sigqueue", [] { sigqueue(getpid(), SIGSEGV, sigval{}); }},
};

// A SIGSEGV sent to the process is not a fault of the guarded call, even
// while the call runs on the receiving thread.
TEST_F(GuardProcess, SegvSentToTheProcessDuringAGuardedCallIsNotTakenForAFault) {
  for (const Sender& sender : kSenders) {
    SCOPED_TRACE(sender.name);
    const ChildEnd end = RunChild([&] {
      FaultPluginRequest request = Request(
          kFaultNone, 0, [](void* inArg) { static_cast<const Sender*>(inArg)->send(); }, const_cast<Sender*>(&sender));
      GuardedCall(request, kPluginName);
    });
    const ChildEnd baseline = RunChild([&] {
      gStartupActions.Restore();
      sender.send();
    });
    EXPECT_EQ(end, baseline);
    ExpectDiedOf(end, SIGSEGV);
  }
}

// ---- a handler that was there before the guard --------------------------

// Says by the exit code what reached it: the signal, plus 100 for a fault
// the kernel raised.
void RecordingHandler(int inSignal, siginfo_t* inInfo, void*) {
  _exit(inSignal + (inInfo != nullptr && inInfo->si_code > 0 ? 100 : 0));
}

void InstallRecordingHandler() {
  struct sigaction action {};
  action.sa_sigaction = RecordingHandler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
}

struct ChainCase {
  const char* name;
  void (*run)();
  int exitCode;  // what the handler says; 0: it never runs, SIGSEGV ends the process
};
const ChainCase kChainCases[] = {
    {"sent SIGSEGV during a guarded call",
     [] {
       FaultPluginRequest request = Request(kFaultNone, 0, [](void*) { kill(getpid(), SIGSEGV); });
       GuardedCall(request, kPluginName);
     },
     SIGSEGV},
    {"declined null write",
     [] {
       refhost::SetFilterDisposition(0);
       FaultPluginRequest request = Request(kFaultNullWrite);
       GuardedCall(request, kPluginName);
     },
     100 + SIGSEGV},
    {"declined bus error",
     [] {
       refhost::SetFilterDisposition(-1);
       FaultPluginRequest request = Request(kFaultBusError);
       GuardedCall(request, kPluginName);
     },
     100 + SIGBUS},
    {"divide by zero outside a guard",
     [] {
       MakeNormalGuardedCall();
       CallUnguarded(kFaultDivideByZero);
     },
     100 + SIGFPE},
    {"illegal instruction outside a guard",
     [] {
       MakeNormalGuardedCall();
       CallUnguarded(kFaultIllegalInstruction);
     },
     100 + SIGILL},
    // The handler wants the thread's own stack, which is used up: without
    // the guard the kernel could not run it, so it must not run on the
    // guard's alternate stack either.
    {"stack overflow outside a guard",
     [] {
       MakeNormalGuardedCall();
       CallUnguarded(kFaultStackOverflow);
     },
     0},
};

// The handler must be in place before the guard installs its own, so each
// case runs in a freshly started copy of the test program.
TEST(GuardChainDeathTest, PreviousHandlerGetsWhatTheGuardDoesNotHandle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const ChainCase& c : kChainCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          NoCoreDumps();
          InstallRecordingHandler();
          c.run();
        },
        [&c](int inStatus) {
          return c.exitCode != 0 ? ::testing::ExitedWithCode(c.exitCode)(inStatus)
                                 : ::testing::KilledBySignal(SIGSEGV)(inStatus);
        },
        "");
  }
}

}  // namespace
}  // namespace keelson_test
