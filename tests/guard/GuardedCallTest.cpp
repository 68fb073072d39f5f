// Guarded plug-in calls inside one process: results pass through, handled
// faults become -1 with one crash report each, and nothing of the fault
// stays behind on the thread.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FaultPluginHarness.h"

namespace keelson_test {
namespace {

namespace sehf = velmar::utility::exceptions;

const velmar::utility::UTF16String kPluginName = u"Fault \u00e9t\u00e9 converter";

struct GuardCase {
  const char* name;
  int32_t fault;
  int32_t result;  // what the plug-in returns when it does not fault
  int32_t expected;
  uint32_t code;  // the code the filter sees; 0 when there is no fault
};

const GuardCase kGuardCases[] = {
    {"Returns0", kFaultNone, 0, 0, 0},
    {"Returns1", kFaultNone, 1, 1, 0},
    {"Returns2", kFaultNone, 2, 2, 0},
    {"ReturnsMinus5", kFaultNone, -5, -5, 0},
    {"NullWrite", kFaultNullWrite, 0, -1, sehf::kExceptionAccessViolation},
    {"NonCanonicalWrite", kFaultNonCanonicalWrite, 0, -1, sehf::kExceptionAccessViolation},
    {"ReadOnlyWrite", kFaultReadOnlyWrite, 0, -1, sehf::kExceptionAccessViolation},
    {"UnmappedWrite", kFaultUnmappedWrite, 0, -1, sehf::kExceptionAccessViolation},
#if !defined(_WIN32)  // Windows has no file mapping whose reading faults
    {"BusError", kFaultBusError, 0, -1, sehf::kExceptionInPageError},
#endif
    {"IntegerDivideByZero", kFaultDivideByZero, 0, -1, sehf::kExceptionIntegerDivideByZero},
    {"IllegalInstruction", kFaultIllegalInstruction, 0, -1, sehf::kExceptionIllegalInstruction},
    {"StackOverflow", kFaultStackOverflow, 0, -1, sehf::kExceptionStackOverflow},
};

void PrintTo(const GuardCase& inCase, std::ostream* outStream) { *outStream << inCase.name; }

class GuardedCallTable : public ::testing::TestWithParam<GuardCase> {
 protected:
  void SetUp() override { refhost::Reset(); }
  void TearDown() override { refhost::Reset(); }
};

// Each case 1000 times in a row on one thread, so state a fault leaves
// behind (a blocked signal, a stale guard frame, a used-up alternate stack)
// shows up on a later round; then an ordinary call must still work.
TEST_P(GuardedCallTable, RepeatedThenNormalCall) {
  const GuardCase& c = GetParam();
  const bool faults = c.code != 0;
  const unsigned blockedBefore = BlockedFaultSignals();
  ASSERT_EQ(blockedBefore, 0u);
  NonDefaultFloatingPointControl control;

  for (int i = 0; i < 1000; ++i) {
    FaultPluginRequest request = Request(c.fault, c.result);
    ASSERT_EQ(GuardedCall(request, kPluginName), c.expected) << "round " << i;
    ASSERT_EQ(request.calls, 1) << "round " << i;
    ASSERT_EQ(request.lastSelector, kSelectorOpen);
    ASSERT_EQ(refhost::FilterCallCount(), faults ? static_cast<uint32_t>(i + 1) : 0u) << "round " << i;
    if (faults) {
      ASSERT_EQ(refhost::LastFilterCode(), c.code) << "round " << i;
    }
    ASSERT_EQ(BlockedFaultSignals(), 0u) << "round " << i;
#if defined(__x86_64__)
    ASSERT_EQ(ReadMxcsr(), NonDefaultFloatingPointControl::kMxcsr) << "round " << i;
    ASSERT_EQ(ReadX87ControlWord(), NonDefaultFloatingPointControl::kX87) << "round " << i;
#endif
  }

  const std::vector<refhost::CrashReport> reports = refhost::CrashReports();
  ASSERT_EQ(reports.size(), faults ? 1000u : 0u);
  for (const refhost::CrashReport& report : reports) {
    EXPECT_EQ(report.pluginType, "ProjectConverter");
    EXPECT_EQ(report.pluginName, kPluginName);
  }

  FaultPluginRequest normal = Request(kFaultNone, 7);
  EXPECT_EQ(GuardedCall(normal, kPluginName), 7);
  EXPECT_EQ(normal.calls, 1);
  EXPECT_EQ(refhost::CrashReports().size(), reports.size());
  EXPECT_EQ(BlockedFaultSignals(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Guard, GuardedCallTable, ::testing::ValuesIn(kGuardCases),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

class GuardedCallTest : public ::testing::Test {
 protected:
  void SetUp() override { refhost::Reset(); }
  void TearDown() override { refhost::Reset(); }
};

#if defined(__x86_64__)
// The fault is in the host's own code, which the plug-in called: still
// inside the guarded call, so the guard handles it.
TEST_F(GuardedCallTest, FaultInHostCodeCalledBackIsHandled) {
  struct Case {
    void (*callback)(void*);
    uint32_t code;
  };
  const Case cases[] = {{HostNullWrite, sehf::kExceptionAccessViolation},
                        {HostIllegalInstruction, sehf::kExceptionIllegalInstruction}};
  size_t expectedReports = 0;
  for (const Case& c : cases) {
    FaultPluginRequest request = Request(kFaultNone, 3, c.callback);
    EXPECT_EQ(GuardedCall(request, kPluginName), -1);
    EXPECT_EQ(refhost::LastFilterCode(), c.code);
    EXPECT_EQ(refhost::CrashReports().size(), ++expectedReports);
    EXPECT_EQ(BlockedFaultSignals(), 0u);
  }
}
#endif

// A stack overflow is told apart on threads other than the main one too,
// whatever their stack size, and the thread can go on afterwards.
TEST_F(GuardedCallTest, StackOverflowOnOtherThreads) {
  for (size_t stackSize : {size_t{0}, size_t{256 * 1024}, size_t{16 * 1024 * 1024}}) {
    SCOPED_TRACE(stackSize);
    struct Outcome {
      int32_t overflow = 0;
      uint32_t code = 0;
      int32_t afterwards = 0;
    } outcome;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* inArg) -> void* {
                    Outcome* out = static_cast<Outcome*>(inArg);
                    FaultPluginRequest request = Request(kFaultStackOverflow);
                    out->overflow = GuardedCall(request, kPluginName);
                    out->code = refhost::LastFilterCode();
                    FaultPluginRequest normal = Request(kFaultNone, 9);
                    out->afterwards = GuardedCall(normal, kPluginName);
                    return nullptr;
                  },
                  &outcome),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(outcome.overflow, -1);
    EXPECT_EQ(outcome.code, sehf::kExceptionStackOverflow);
    EXPECT_EQ(outcome.afterwards, 9);
  }
}

#if defined(__x86_64__) && !defined(_WIN32)
// A wild write that lands just below the thread's stack, in its guard page,
// while the stack itself is nearly empty, is an access violation: only a
// stack pointer that reached the end of the stack makes a stack overflow.
TEST_F(GuardedCallTest, WriteNextToTheStackIsNoStackOverflow) {
  uint32_t code = 0;
  std::thread([&code] {
    pthread_attr_t attributes;
    void* low = nullptr;
    size_t size = 0;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    ASSERT_EQ(pthread_attr_getstack(&attributes, &low, &size), 0);
    pthread_attr_destroy(&attributes);
    FaultPluginRequest request = Request(
        kFaultNone, 0,
        [](void* inTarget) {
          __asm__ volatile("movl $1, (%0)" : : "r"(inTarget) : "memory");
        },
        static_cast<char*>(low) - 64);
    EXPECT_EQ(GuardedCall(request, kPluginName), -1);
    code = refhost::LastFilterCode();
  }).join();
  EXPECT_EQ(code, sehf::kExceptionAccessViolation);
}
#endif

// Eight threads fault at the same time, each with its own kind of fault;
// every fault is handled on the thread that raised it, and each thread's
// later call still returns normally.
TEST_F(GuardedCallTest, EightThreadsFaultingAtOnce) {
#if defined(_WIN32)
  const int32_t kFileMappingFault = kFaultUnmappedWrite;  // Windows has no bus error
#else
  const int32_t kFileMappingFault = kFaultBusError;
#endif
  const int32_t kinds[] = {kFaultNullWrite,    kFaultNonCanonicalWrite,  kFaultReadOnlyWrite, kFileMappingFault,
                           kFaultDivideByZero, kFaultIllegalInstruction, kFaultStackOverflow, kFaultNone};
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::mutex mutex;
  std::condition_variable start;
  bool go = false;
  std::atomic<int> wrongResults{0};
  std::atomic<int> blockedAfter{0};
  std::atomic<int> finalCallsWrong{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        start.wait(lock, [&] { return go; });
      }
      const int32_t kind = kinds[t];
      for (int i = 0; i < kRounds; ++i) {
        FaultPluginRequest request = Request(kind, 4);
        const int32_t expected = kind == kFaultNone ? 4 : -1;
        if (GuardedCall(request, kPluginName) != expected || request.calls != 1) ++wrongResults;
      }
      if (BlockedFaultSignals() != 0) ++blockedAfter;
      FaultPluginRequest normal = Request(kFaultNone, 5);
      if (GuardedCall(normal, kPluginName) != 5) ++finalCallsWrong;
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  start.notify_all();
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(wrongResults.load(), 0);
  EXPECT_EQ(blockedAfter.load(), 0);
  EXPECT_EQ(finalCallsWrong.load(), 0);
  EXPECT_EQ(refhost::CrashReports().size(), static_cast<size_t>((kThreads - 1) * kRounds));
  EXPECT_EQ(refhost::FilterCallCount(), static_cast<uint32_t>((kThreads - 1) * kRounds));
}

}  // namespace
}  // namespace keelson_test
