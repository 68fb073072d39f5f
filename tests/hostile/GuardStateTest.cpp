// A plug-in that tampers with the guard or leaves process state changed:
// the guard puts its handlers back on top before each call and undoes what
// a call changed after it, so the next fault is still the plug-in's crash
// and the host's own arithmetic is unaffected. And every exception a
// plug-in can raise, by a fault or on purpose, is its crash, reported under
// its code.

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "Faults.h"
#include "HostileFixture.h"
#include "ProjectConverter.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

#if defined(__x86_64__)
uint32_t ReadMxcsr() {
  uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}
void WriteMxcsr(uint32_t inValue) { __asm__ volatile("ldmxcsr %0" : : "m"(inValue)); }
uint16_t ReadX87ControlWord() {
  uint16_t value;
  __asm__ volatile("fnstcw %0" : "=m"(value));
  return value;
}
void WriteX87ControlWord(uint16_t inValue) { __asm__ volatile("fldcw %0" : : "m"(inValue)); }
#endif

// An open whose conversion does what inAction says; returns the status and
// leaves the crash reports to the caller.
int32_t AttackedOpen(const ML::ProjectConverterModuleRef& inModule, int32_t inAction, int64_t inArg = 0) {
  HostileFixture::SetActionForTest(kSelectorOpen, inAction, inArg);
  ML::IProjectConverterRef converter = ML::ProjectConverter::Create(inModule);
  UTF16String error;
  return converter->OpenProject(nullptr, u"/projects/attack.hostile", error, true);
}

using GuardState = HostileFixture;

// ---- exceptions of every kind ---------------------------------------------------

struct ExceptionCase {
  const char* name;
  int32_t action;
  int64_t arg;
  uint32_t code;
  uint32_t alternativeCode;  // another code the platform may give for it, else 0
};

const ExceptionCase kExceptionCases[] = {
    {"int3", kHostileBreakpoint, 0, 0x80000003u, 0},
#if defined(_WIN32)
    {"privileged instruction", kHostilePrivileged, 0, 0xC0000096u, 0},
    {"trapping float divide", kHostileFloatDivide, 0, 0xC000008Eu, 0xC00002B5u},
    {"RaiseException 0xE0000001", kHostileRaiseException, 0xE0000001, 0xE0000001u, 0},
    {"RaiseException 0xC0000409", kHostileRaiseException, 0xC0000409, 0xC0000409u, 0},
    {"RaiseException 0x40010005", kHostileRaiseException, 0x40010005, 0x40010005u, 0},
    {"RaiseException 0x80000001", kHostileRaiseException, 0x80000001, 0x80000001u, 0},
    // An MSVC-built plug-in's C++ exception leaving it: no GCC-built host can catch it.
    {"MSVC C++ exception", kHostileRaiseException, 0xE06D7363, 0xE06D7363u, 0},
#else
    // A privileged instruction is a general-protection fault: SIGSEGV.
    {"privileged instruction", kHostilePrivileged, 0, 0xC0000005u, 0},
    {"trapping float divide", kHostileFloatDivide, 0, 0xC000008Eu, 0},
    {"raise(SIGSEGV)", kHostileRaiseSegv, 0, 0xC0000005u, 0},
    {"pthread_kill of itself", kHostileThreadKillSegv, 0, 0xC0000005u, 0},
    {"a crash reporter that re-raises", kHostileReraiserThenFault, 0, 0xC0000005u, 0},
#endif
};

TEST_F(GuardState, EveryExceptionAPlugInRaisesIsItsCrash) {
  ML::ProjectConverterModuleRef module = NewModule();
  ASSERT_FALSE(module->IsUnusable());
#if defined(__x86_64__)
  const uint32_t mxcsr = ReadMxcsr();
  const uint16_t x87 = ReadX87ControlWord();
#endif
  for (const ExceptionCase& c : kExceptionCases) {
    SCOPED_TRACE(c.name);
    refhost::Reset();
    EXPECT_EQ(-1, AttackedOpen(module, c.action, c.arg));
    EXPECT_EQ(1u, refhost::CrashReports().size());
    const uint32_t code = refhost::LastFilterCode();
    EXPECT_TRUE(code == c.code || (c.alternativeCode != 0 && code == c.alternativeCode)) << std::hex << code;
#if defined(__x86_64__)
    EXPECT_EQ(mxcsr & ~0x3Fu, ReadMxcsr() & ~0x3Fu);
    EXPECT_EQ(x87, ReadX87ControlWord());
#endif
    EXPECT_EQ(std::string(3000, 'h'), WorkingOpen(module));
  }
}

// ---- floating-point state --------------------------------------------------------

TEST_F(GuardState, FloatingPointControlStateAPlugInChangedIsPutBack) {
#if defined(__x86_64__)
  // The application's own setting (round down) stays; what the plug-in sets
  // (every exception unmasked, round toward zero) goes.
  const uint32_t startMxcsr = ReadMxcsr();
  const uint16_t startX87 = ReadX87ControlWord();
  const uint32_t appMxcsr = (startMxcsr & ~0x6000u) | 0x2000u;
  const uint16_t appX87 = static_cast<uint16_t>((startX87 & ~0x0C00u) | 0x0400u);
  WriteMxcsr(appMxcsr);
  WriteX87ControlWord(appX87);

  SetAction(kSelectorGetInfo, kHostileFloatingPoint);
  ML::ProjectConverterModuleRef module = NewModule();
  ASSERT_FALSE(module->IsUnusable());
  EXPECT_EQ(appMxcsr & ~0x3Fu, ReadMxcsr() & ~0x3Fu);
  EXPECT_EQ(appX87, ReadX87ControlWord());

  SetAction(kSelectorGetInfo, kHostileNone);
  EXPECT_EQ(0, AttackedOpen(module, kHostileFloatingPoint));
  EXPECT_EQ(appMxcsr & ~0x3Fu, ReadMxcsr() & ~0x3Fu);
  EXPECT_EQ(appX87, ReadX87ControlWord());

  // The host's own division by zero gives infinity, no trap.
  volatile double zero = 0.0;
  volatile double infinity = 1.0 / zero;
  EXPECT_GT(infinity, 1e300);
  EXPECT_TRUE(refhost::CrashReports().empty());

  WriteMxcsr(startMxcsr);
  WriteX87ControlWord(startX87);
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

// ---- process-wide state ------------------------------------------------------------

struct ProcessStateNow {
  std::string folder;
  std::string locale;
#if !defined(_WIN32)
  mode_t umask = 0;
  struct rlimit fileSize {};
#endif
  static ProcessStateNow Take() {
    ProcessStateNow now;
    char folder[4096] = {};
#if defined(_WIN32)
    GetCurrentDirectoryA(sizeof folder, folder);
#else
    if (getcwd(folder, sizeof folder) == nullptr) folder[0] = '\0';
    // One thread here: reading by setting is safe in the test.
    now.umask = ::umask(022);
    ::umask(now.umask);
    getrlimit(RLIMIT_FSIZE, &now.fileSize);
#endif
    now.folder = folder;
    now.locale = std::setlocale(LC_ALL, nullptr);
    return now;
  }
};

// A plug-in that changes the working folder, the umask, the C locale or
// the file-size limit: after the call the process has them as before, and
// the application's output goes where and as the user asked.
TEST_F(GuardState, ProcessStateAPlugInChangedIsPutBackAfterTheCall) {
  struct Case {
    const char* name;
    int32_t action;
  };
  const Case cases[] = {
    {"chdir", kHostileChdir},
    {"setlocale", kHostileLocale},
#if !defined(_WIN32)
    {"umask(0)", kHostileUmask},
    {"RLIMIT_FSIZE", kHostileFileSizeLimit},
#endif
  };
  ML::ProjectConverterModuleRef module = NewModule();
  const ProcessStateNow before = ProcessStateNow::Take();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(0, AttackedOpen(module, c.action));
    const ProcessStateNow after = ProcessStateNow::Take();
    EXPECT_EQ(before.folder, after.folder);
    EXPECT_EQ(before.locale, after.locale);
#if !defined(_WIN32)
    EXPECT_EQ(before.umask, after.umask);
    EXPECT_EQ(before.fileSize.rlim_cur, after.fileSize.rlim_cur);
    EXPECT_EQ(before.fileSize.rlim_max, after.fileSize.rlim_max);
#endif
  }
}

#if defined(_WIN32)

// ---- process state on Windows -------------------------------------------------------

TEST_F(GuardState, ErrorModeAndUnhandledExceptionFilterAPlugInSetArePutBack) {
  const UINT errorMode = GetErrorMode();
  LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(filter);

  ML::ProjectConverterModuleRef module = NewModule();
  EXPECT_EQ(0, AttackedOpen(module, kHostileErrorMode));
  EXPECT_EQ(errorMode, GetErrorMode());
  EXPECT_EQ(0, AttackedOpen(module, kHostileUnhandledFilter));
  LPTOP_LEVEL_EXCEPTION_FILTER now = SetUnhandledExceptionFilter(filter);
  EXPECT_EQ(filter, now);
}

// A crashing plug-in that left a vectored handler behind: its library stays
// mapped, so the next fault meets a handler that still exists, declines,
// and the fault is again the plug-in's crash.
TEST_F(GuardState, VectoredHandlerLeftByACrashingPlugInDoesNotBreakTheNextFault) {
  ML::ProjectConverterModuleRef module = NewModule();
  EXPECT_EQ(-1, AttackedOpen(module, kHostileVectoredThenFault));
  module.reset();  // the module lets go of the library

  refhost::Reset();
  ML::ProjectConverterModuleRef again = NewModule();
  EXPECT_EQ(-1, AttackedOpen(again, kHostileFault, kFaultNullWrite));
  EXPECT_EQ(1u, refhost::CrashReports().size());
  EXPECT_GE(HandlerCalls(), 2);
  EXPECT_EQ(std::string(3000, 'h'), WorkingOpen(again));
}

#else

// ---- the guard's own state on POSIX ---------------------------------------------------

bool SegvBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGSEGV) == 1;
}

struct TamperCase {
  const char* name;
  int32_t action;  // done in selector 0
  int32_t fault;   // then raised in selector 2
};

const TamperCase kTamperCases[] = {
    {"SIGSEGV reset to its default", kHostileResetSegv, kFaultNullWrite},
    {"SIGSEGV blocked", kHostileBlockSegv, kFaultNullWrite},
    {"alternate signal stack disabled", kHostileDropAltStack, kFaultStackOverflow},
    {"a crash reporter's handler installed", kHostileReraiser, kFaultNullWrite},
};

TEST_F(GuardState, TamperingInOneSelectorDoesNotSwitchTheGuardOffForTheNext) {
  ML::ProjectConverterModuleRef first = NewModule();  // the thread's alternate stack is set up
  for (const TamperCase& c : kTamperCases) {
    SCOPED_TRACE(c.name);
    refhost::Reset();
    stack_t altBefore{};
    sigaltstack(nullptr, &altBefore);
    SetAction(kSelectorGetInfo, c.action);
    ML::ProjectConverterModuleRef module = NewModule();
    ASSERT_FALSE(module->IsUnusable());
    SetAction(kSelectorGetInfo, kHostileNone);
    EXPECT_FALSE(SegvBlocked());
    stack_t altAfter{};
    sigaltstack(nullptr, &altAfter);
    EXPECT_EQ(altBefore.ss_sp, altAfter.ss_sp);
    EXPECT_EQ(altBefore.ss_flags & SS_DISABLE, altAfter.ss_flags & SS_DISABLE);

    EXPECT_EQ(-1, AttackedOpen(module, kHostileFault, c.fault));
    EXPECT_EQ(1u, refhost::CrashReports().size());
    EXPECT_EQ(std::string(3000, 'h'), WorkingOpen(module));
  }
}

// A plug-in's own fault handler (a runtime's, a JIT's), installed before
// the call and so displaced by the guard: it is asked first. A repair that
// returns lets the plug-in go on; a handler that asks for the default, or
// returns without repairing, leaves the plug-in's crash, and the host lives.
struct OwnHandlerCase {
  const char* name;
  int32_t kind;
  int32_t action;  // in selector 2
  int64_t arg;
  int32_t status;
  std::size_t crashReports;
};

const OwnHandlerCase kOwnHandlerCases[] = {
    {"repairs its page and returns", kHandlerRepairs, kHostileTouchProtected, 100, 0, 0},
    {"puts back the default and re-raises", kHandlerDefaultReraise, kHostileFault, kFaultNullWrite, -1, 1},
    {"returns without repairing anything", kHandlerReturns, kHostileFault, kFaultNullWrite, -1, 1},
};

TEST_F(GuardState, PlugInsOwnFaultHandlerIsAskedFirst) {
  for (const OwnHandlerCase& c : kOwnHandlerCases) {
    SCOPED_TRACE(c.name);
    refhost::Reset();
    SetAction(kSelectorGetInfo, kHostileOwnSegvHandler, c.kind);
    ML::ProjectConverterModuleRef module = NewModule();
    ASSERT_FALSE(module->IsUnusable());
    SetAction(kSelectorGetInfo, kHostileNone);
    const int32_t callsBefore = HandlerCalls();

    EXPECT_EQ(c.status, AttackedOpen(module, c.action, c.arg));
    EXPECT_EQ(c.crashReports, refhost::CrashReports().size());
    // Once: a handler that did not repair is not asked again and again.
    EXPECT_EQ(1, HandlerCalls() - callsBefore);
    EXPECT_FALSE(SegvBlocked());
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_NE(reinterpret_cast<void*>(SIG_DFL), reinterpret_cast<void*>(now.sa_handler));
    EXPECT_EQ(std::string(3000, 'h'), WorkingOpen(module));
  }
}

// A library whose constructor resets SIGSEGV, loaded after the guard's
// handlers were installed: the next guarded call puts them back.
TEST_F(GuardState, SegvResetInALibraryConstructorIsUndoneBeforeTheCall) {
  ML::ProjectConverterModuleRef hostile = NewModule();  // the guard is installed
  ML::ProjectConverterModuleRef module = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
  module->SetPluginLibrary(
      Quor::InterfaceRef<Quor::QuorUnknown>(refhost::OpenPluginLibrary(refhost::FromUTF8(CTOR_TAMPER_PLUGIN_PATH))),
      true);
  ASSERT_FALSE(module->IsUnusable());
  ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
  UTF16String error;
  EXPECT_EQ(-1, converter->OpenProject(nullptr, u"/projects/a.tamper", error, true));
  ASSERT_EQ(1u, refhost::CrashReports().size());
  EXPECT_EQ(u"Tamperer", refhost::CrashReports()[0].pluginName);
}

// The application's own handler, installed after the guard's: the guard
// goes back on top for plug-in calls, and the application's handler still
// gets a fault outside them.
void ApplicationHandler(int, siginfo_t* inInfo, void*) { _exit(inInfo != nullptr && inInfo->si_code > 0 ? 42 : 43); }

TEST_F(GuardState, ApplicationHandlerThatReplacedTheGuardStillGetsFaultsOutsidePlugInCalls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ML::ProjectConverterModuleRef module = NewModule();
        struct sigaction action {};
        action.sa_sigaction = ApplicationHandler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, nullptr);
        if (AttackedOpen(module, kHostileFault, kFaultNullWrite) != -1) _exit(1);
        if (refhost::CrashReports().size() != 1) _exit(2);
        __asm__ volatile("movl $1, (%0)" : : "r"(static_cast<uintptr_t>(0)) : "memory");
        _exit(3);
      },
      ::testing::ExitedWithCode(42), "");
}

#endif

}  // namespace
}  // namespace keelson_test
