// The guard's structured-exception behaviour that only Windows has: a
// plug-in's own handlers come first, also with other threads faulting, the
// filter's "continue execution" is honoured, C++ exceptions pass through untouched, a stack overflow is
// taken by the vectored handler for the right guard, and whatever the guard
// declines reaches the process's unhandled-exception filter as if there
// were no guard.

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FaultPluginHarness.h"
#include "FilterScript.h"
#include "ML/IPluginModuleFactory.h"

namespace keelson_test {
namespace {

namespace sehf = velmar::utility::exceptions;

const velmar::utility::UTF16String kPluginName = u"Windows converter";

class WindowsGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    refhost::Reset();
    ClearFilterScript();
  }
  void TearDown() override {
    ClearFilterScript();
    refhost::Reset();
  }
};

// The plug-in repairs its own fault in its own handler; the guard, further
// out, never hears of it, even with a filter that would handle anything.
TEST_F(WindowsGuard, PluginsOwnHandlerTakesItsFaultFirst) {
  for (bool filterHandlesEverything : {false, true}) {
    SCOPED_TRACE(filterHandlesEverything ? "filter forced to handle" : "host's rule");
    refhost::Reset();
    if (filterHandlesEverything) refhost::SetFilterDisposition(sehf::kFilterExecuteHandler);
    for (int i = 0; i < 100; ++i) {
      FaultPluginRequest request = Request(kFaultCaughtByPlugin, 1);
      ASSERT_EQ(GuardedCall(request, kPluginName), kRecoveredStoreValue) << "round " << i;
      ASSERT_EQ(request.calls, 1);
    }
    EXPECT_EQ(refhost::FilterCallCount(), 0u);
    EXPECT_TRUE(refhost::CrashReports().empty());
  }
}

// Four threads at once: two whose plug-in repairs its own faults, one that
// overflows its stack and one that writes through null. Each fault is dealt
// with on its own thread, by the plug-in or by that thread's guard.
TEST_F(WindowsGuard, OwnHandlersAndGuardsOnFourThreadsAtOnce) {
  struct Kind {
    int32_t fault;
    int32_t expected;
  };
  const Kind kinds[] = {{kFaultCaughtByPlugin, kRecoveredStoreValue},
                        {kFaultStackOverflow, -1},
                        {kFaultCaughtByPlugin, kRecoveredStoreValue},
                        {kFaultNullWrite, -1}};
  constexpr int kRounds = 200;
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const Kind& kind : kinds) {
    threads.emplace_back([&go, &wrong, kind] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        FaultPluginRequest request = Request(kind.fault, 1);
        if (GuardedCall(request, kPluginName) != kind.expected) ++wrong;
      }
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(refhost::CrashReports().size(), 2u * kRounds);
  EXPECT_EQ(refhost::FilterCallCount(), 2u * kRounds);
}

// INT_MIN / -1 in host code the plug-in called back into. Wine reports it
// as a divide by zero, Windows as an integer overflow: either is a fault
// the host's filter handles.
void HostIntegerOverflow(void*) {
  __asm__ volatile(
      "movl $0x80000000, %%eax\n\t"
      "cltd\n\t"
      "movl $-1, %%ecx\n\t"
      "idivl %%ecx"
      :
      :
      : "eax", "ecx", "edx", "cc");
}

TEST_F(WindowsGuard, IntegerOverflowIsHandled) {
  for (int i = 0; i < 50; ++i) {
    FaultPluginRequest request = Request(kFaultNone, 3, HostIntegerOverflow);
    ASSERT_EQ(GuardedCall(request, kPluginName), -1) << "round " << i;
    const uint32_t code = refhost::LastFilterCode();
    ASSERT_TRUE(code == sehf::kExceptionIntegerOverflow || code == sehf::kExceptionIntegerDivideByZero)
        << std::hex << code;
  }
  EXPECT_EQ(refhost::CrashReports().size(), 50u);
}

// A continuable software exception goes by the filter's answer exactly:
// handled gives -1 and a report; "continue execution" resumes after the
// raise, and the plug-in's call completes.
constexpr DWORD kSoftwareCode = 0xE0004B45u;
void HostRaisesSoftwareException(void*) { RaiseException(kSoftwareCode, 0, 0, nullptr); }

TEST_F(WindowsGuard, SoftwareExceptionGoesByTheFiltersAnswer) {
  struct Case {
    int32_t disposition;
    int32_t expected;
    size_t reports;
  };
  const Case cases[] = {{sehf::kFilterExecuteHandler, -1, 1}, {sehf::kFilterContinueExecution, 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    refhost::Reset();
    refhost::SetFilterDisposition(c.disposition);
    FaultPluginRequest request = Request(kFaultNone, 8, HostRaisesSoftwareException);
    EXPECT_EQ(GuardedCall(request, kPluginName), c.expected);
    EXPECT_EQ(refhost::FilterCallCount(), 1u);
    EXPECT_EQ(refhost::LastFilterCode(), kSoftwareCode);
    EXPECT_EQ(refhost::CrashReports().size(), c.reports);
  }
}

// A hardware fault the filter answers with "continue execution" is resumed
// where it happened, faults again and is put to the filter again.
TEST_F(WindowsGuard, ContinueExecutionRetriesTheFaultingInstruction) {
  ScriptFilterAnswers({sehf::kFilterContinueExecution, sehf::kFilterContinueExecution, sehf::kFilterExecuteHandler});
  FaultPluginRequest request = Request(kFaultIllegalInstruction, 8);
  EXPECT_EQ(GuardedCall(request, kPluginName), -1);
  EXPECT_EQ(request.calls, 1);
  EXPECT_EQ(refhost::FilterCallCount(), 3u);
  EXPECT_EQ(refhost::CrashReports().size(), 1u);
}

// A C++ exception thrown by host code during the call is no fault: the
// filter is not asked and the exception reaches the host's own catch. The
// guard it passed is closed: later guarded calls, a stack overflow among
// them, still work.
void HostThrows(void*) { throw std::runtime_error("host failure"); }

TEST_F(WindowsGuard, CxxExceptionPassesThroughTheGuard) {
  refhost::SetFilterDisposition(sehf::kFilterExecuteHandler);
  for (int i = 0; i < 20; ++i) {
    FaultPluginRequest request = Request(kFaultNone, 0, HostThrows);
    EXPECT_THROW(GuardedCall(request, kPluginName), std::runtime_error);
  }
  EXPECT_EQ(refhost::FilterCallCount(), 0u);
  EXPECT_TRUE(refhost::CrashReports().empty());

  for (int32_t fault : {kFaultStackOverflow, kFaultNullWrite, kFaultNone}) {
    FaultPluginRequest request = Request(fault, 9);
    EXPECT_EQ(GuardedCall(request, kPluginName), fault == kFaultNone ? 9 : -1);
  }
  EXPECT_EQ(refhost::CrashReports().size(), 2u);
}

// Guarded calls on two threads at once, each plug-in setting a filter of
// its own during the call: when both are done, the process has the
// application's filter again, never null and never a plug-in's.
LONG WINAPI ApplicationFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI PlugInFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }
void SetPlugInFilter(void*) { SetUnhandledExceptionFilter(PlugInFilter); }

TEST_F(WindowsGuard, UnhandledFilterSurvivesGuardedCallsOnTwoThreads) {
  LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(ApplicationFilter);
  auto callMany = [] {
    for (int i = 0; i < 2000; ++i) {
      FaultPluginRequest request = Request(kFaultNone, 0, SetPlugInFilter);
      GuardedCall(request, kPluginName);
    }
  };
  std::thread first(callMany);
  std::thread second(callMany);
  first.join();
  second.join();
  EXPECT_EQ(reinterpret_cast<void*>(ApplicationFilter), reinterpret_cast<void*>(SetUnhandledExceptionFilter(before)));
  EXPECT_TRUE(refhost::CrashReports().empty());
}

// ---- stack overflow and nesting ----------------------------------------------

struct NestedOverflow {
  int32_t innerResult;
  bool returnedFromInner;
};

void OverflowInInnerGuard(void* inArg) {
  NestedOverflow* nested = static_cast<NestedOverflow*>(inArg);
  FaultPluginRequest inner = Request(kFaultStackOverflow);
  nested->innerResult = GuardedCall(inner, u"inner converter");
  nested->returnedFromInner = true;
}

std::vector<std::string> ReportedNames() {
  std::vector<std::string> names;
  for (const refhost::CrashReport& report : refhost::CrashReports())
    names.push_back(refhost::ToUTF8(report.pluginName));
  return names;
}

// The overflow happens two guards deep. The innermost guard is asked first;
// when it declines the next one out takes the overflow, and the thread's
// stack is whole again afterwards (a second overflow is caught as well).
TEST_F(WindowsGuard, StackOverflowGoesToTheInnermostGuardThatHandlesIt) {
  struct Case {
    std::vector<int32_t> answers;
    int32_t outerResult;
    bool innerReturns;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {{sehf::kFilterExecuteHandler}, 2, true, {"inner converter"}},
      {{sehf::kFilterContinueSearch, sehf::kFilterExecuteHandler}, -1, false, {"outer converter"}},
      {{sehf::kFilterContinueExecution, sehf::kFilterExecuteHandler}, -1, false, {"outer converter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers.size() == 1 ? "inner handles" : "inner answers " + std::to_string(c.answers[0]));
    for (int round = 0; round < 2; ++round) {
      refhost::Reset();
      if (c.answers.size() == 1) {
        ScriptFilterAnswers({c.answers[0]});
      } else {
        ScriptFilterAnswers({c.answers[0], c.answers[1]});
      }
      NestedOverflow nested{0, false};
      FaultPluginRequest outer = Request(kFaultNone, 2, OverflowInInnerGuard, &nested);
      EXPECT_EQ(GuardedCall(outer, u"outer converter"), c.outerResult);
      EXPECT_EQ(nested.returnedFromInner, c.innerReturns);
      if (c.innerReturns) {
        EXPECT_EQ(nested.innerResult, -1);
      }
      EXPECT_EQ(refhost::FilterCallCount(), static_cast<uint32_t>(c.answers.size()));
      EXPECT_EQ(refhost::LastFilterCode(), sehf::kExceptionStackOverflow);
      EXPECT_EQ(ReportedNames(), c.reports);
    }
  }
}

// ---- what the guard leaves alone ends the process as without a guard --------

// The process's last resort: end with the exception's code, so the parent
// sees what arrived there.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* inPointers) {
  TerminateProcess(GetCurrentProcess(), inPointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

void MakeNormalGuardedCall() {
  FaultPluginRequest request = Request(kFaultNone, 0);
  GuardedCall(request, kPluginName);
}

struct EndCase {
  const char* name;
  int32_t fault;
  int32_t disposition;  // forced filter answer; 1 means the fault is raised outside any guard
  DWORD code;
};
const EndCase kEndCases[] = {
    {"declined access violation", kFaultNullWrite, sehf::kFilterContinueSearch, EXCEPTION_ACCESS_VIOLATION},
    {"declined divide by zero", kFaultDivideByZero, sehf::kFilterContinueSearch, EXCEPTION_INT_DIVIDE_BY_ZERO},
    {"declined illegal instruction", kFaultIllegalInstruction, sehf::kFilterContinueSearch,
     EXCEPTION_ILLEGAL_INSTRUCTION},
    {"access violation outside a guard", kFaultNullWrite, sehf::kFilterExecuteHandler, EXCEPTION_ACCESS_VIOLATION},
    {"illegal instruction outside a guard", kFaultIllegalInstruction, sehf::kFilterExecuteHandler,
     EXCEPTION_ILLEGAL_INSTRUCTION},
};

TEST(WindowsGuardDeathTest, WhatTheGuardDoesNotHandleReachesTheUnhandledExceptionFilter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FaultEntry();
  for (const EndCase& c : kEndCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          SetUnhandledExceptionFilter(EndWithExceptionCode);
          FaultPluginRequest request = Request(c.fault);
          if (c.disposition == sehf::kFilterExecuteHandler) {
            MakeNormalGuardedCall();
            FaultEntry()(kSelectorOpen, &request);
          } else {
            refhost::SetFilterDisposition(c.disposition);
            GuardedCall(request, kPluginName);
          }
        },
        ::testing::ExitedWithCode(static_cast<int>(c.code)), "");
  }
}

// A declined stack overflow is not turned into anything else: the process
// ends. A stack overflow leaves too little stack for the last-resort
// filter, and Wine ends such a process with status 0, so what is checked
// is only that the guarded call never returned.
TEST(WindowsGuardDeathTest, DeclinedStackOverflowEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FaultEntry();
  constexpr int kReturned = 77;
  EXPECT_EXIT(
      {
        refhost::SetFilterDisposition(sehf::kFilterContinueSearch);
        FaultPluginRequest request = Request(kFaultStackOverflow);
        GuardedCall(request, kPluginName);
        std::exit(kReturned);
      },
      [](int inStatus) { return inStatus != kReturned; }, "");
}

// ---- the module's own DLL -------------------------------------------------------

// The vectored handler lives in the module's code. Once Keelson.dll is
// unloaded it must be gone: every exception in the process goes past the
// vectored handlers first, and one pointing into the freed image would end
// the process at the next exception of any kind.
TEST(WindowsModuleUnload, TheStackOverflowHandlerLeavesWithTheModule) {
  refhost::Reset();
  HMODULE module = LoadLibraryA(KEELSON_PATH);
  ASSERT_NE(module, nullptr);
  using LifecycleFunction = int (*)();
  const auto lookUp = [module](const char* inName) {
    return reinterpret_cast<LifecycleFunction>(reinterpret_cast<void*>(GetProcAddress(module, inName)));
  };
  const auto initialize = lookUp("_ZN2ML7Keelson10InitializeEv");
  const auto shutdown = lookUp("_ZN2ML7Keelson8ShutdownEv");
  ASSERT_NE(initialize, nullptr);
  ASSERT_NE(shutdown, nullptr);

  ASSERT_EQ(initialize(), 0);
  {
    // The module's factory probes a plug-in that faults when asked what it
    // can do: a guarded call inside Keelson.dll, which sets up its guard.
    std::vector<ML::IPluginModuleFactoryRef> factories = refhost::RegisteredModuleFactories();
    ASSERT_EQ(factories.size(), 1u);
    int32_t status = -1;
    ML::IPluginModuleRef probed = factories.front()->ProbePluginLibrary(
        refhost::OpenPluginLibrary(refhost::FromUTF8(CRASH_PLUGIN_PATH)), nullptr, status);
    EXPECT_EQ(refhost::CrashReports().size(), 1u);
  }
  EXPECT_EQ(shutdown(), 0);
  refhost::DropRegistrations();
  ASSERT_TRUE(FreeLibrary(module));
  ASSERT_EQ(GetModuleHandleA("Keelson.dll"), nullptr) << "the module is still loaded";

  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(throw std::runtime_error("after unload"), std::runtime_error);
  }
  FaultPluginRequest request = Request(kFaultStackOverflow);
  EXPECT_EQ(GuardedCall(request, kPluginName), -1);
  refhost::Reset();
}

}  // namespace
}  // namespace keelson_test
