// Guards nest: a plug-in calls back into the host, which calls a plug-in
// again under a guard of its own. The innermost guard is asked first.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FaultPluginHarness.h"
#include "FilterScript.h"

namespace keelson_test {
namespace {

namespace sehf = velmar::utility::exceptions;

const velmar::utility::UTF16String kOuterName = u"outer converter";
const velmar::utility::UTF16String kInnerName = u"inner converter";

// What the host callback does: one guarded call of its own, then possibly
// a fault in host code.
struct NestedCall {
  int32_t innerFault;
  void (*afterInner)(void*);
  int32_t innerResult;
  bool returnedFromInner;
};

void CallInner(void* inArg) {
  NestedCall* nested = static_cast<NestedCall*>(inArg);
  FaultPluginRequest inner = Request(nested->innerFault, 6);
  nested->innerResult = GuardedCall(inner, kInnerName);
  nested->returnedFromInner = true;
  if (nested->afterInner != nullptr) nested->afterInner(nullptr);
}

std::vector<std::string> ReportedNames() {
  std::vector<std::string> names;
  for (const refhost::CrashReport& report : refhost::CrashReports()) {
    names.push_back(report.pluginType + " " + refhost::ToUTF8(report.pluginName));
  }
  return names;
}

class NestedGuard : public ::testing::Test {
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

TEST_F(NestedGuard, InnerGuardHandlesItsFaultAndTheOuterCallGoesOn) {
  NestedCall nested{kFaultNullWrite, nullptr, 0, false};
  FaultPluginRequest outer = Request(kFaultNone, 2, CallInner, &nested);
  EXPECT_EQ(GuardedCall(outer, kOuterName), 2);
  EXPECT_EQ(nested.innerResult, -1);
  EXPECT_TRUE(nested.returnedFromInner);
  EXPECT_EQ(refhost::FilterCallCount(), 1u);
  EXPECT_EQ(ReportedNames(), (std::vector<std::string>{"ProjectConverter inner converter"}));
  EXPECT_EQ(BlockedFaultSignals(), 0u);
}

#if defined(__x86_64__)
// After the inner guard has handled a fault and closed, a fault further
// out belongs to the outer guard.
TEST_F(NestedGuard, FaultAfterTheInnerGuardClosedGoesToTheOuterGuard) {
  for (int32_t innerFault : {kFaultNone, kFaultDivideByZero}) {
    SCOPED_TRACE(innerFault);
    refhost::Reset();
    NestedCall nested{innerFault, HostNullWrite, 0, false};
    FaultPluginRequest outer = Request(kFaultNone, 2, CallInner, &nested);
    EXPECT_EQ(GuardedCall(outer, kOuterName), -1);
    EXPECT_EQ(nested.innerResult, innerFault == kFaultNone ? 6 : -1);
    EXPECT_EQ(refhost::LastFilterCode(), sehf::kExceptionAccessViolation);
    std::vector<std::string> expected;
    if (innerFault != kFaultNone) expected.push_back("ProjectConverter inner converter");
    expected.push_back("ProjectConverter outer converter");
    EXPECT_EQ(ReportedNames(), expected);
  }
}
#endif

// The inner guard's filter call declines (0, or -1 which a signal handler
// cannot honour); the search goes on to the outer guard, which handles it:
// the inner call never returns, the outer one gives -1. (Windows honours
// -1 by resuming at the fault; WindowsGuardTest covers that.)
TEST_F(NestedGuard, InnerDeclinesAndOuterHandles) {
#if defined(_WIN32)
  for (int32_t innerAnswer : {sehf::kFilterContinueSearch}) {
#else
  for (int32_t innerAnswer : {sehf::kFilterContinueSearch, sehf::kFilterContinueExecution}) {
#endif
    SCOPED_TRACE(innerAnswer);
    refhost::Reset();
    ScriptFilterAnswers({innerAnswer, sehf::kFilterExecuteHandler});
    NestedCall nested{kFaultIllegalInstruction, nullptr, 0, false};
    FaultPluginRequest outer = Request(kFaultNone, 2, CallInner, &nested);
    EXPECT_EQ(GuardedCall(outer, kOuterName), -1);
    EXPECT_FALSE(nested.returnedFromInner);
    EXPECT_EQ(refhost::FilterCallCount(), 2u);
    EXPECT_EQ(ReportedNames(), (std::vector<std::string>{"ProjectConverter outer converter"}));
    EXPECT_EQ(BlockedFaultSignals(), 0u);

    // Both guards are closed now: a new guarded call starts from scratch.
    ClearFilterScript();
    FaultPluginRequest after = Request(kFaultNullWrite);
    EXPECT_EQ(GuardedCall(after, kOuterName), -1);
    EXPECT_EQ(refhost::FilterCallCount(), 3u);
  }
}

// What the filter is told: the Windows code, where the guard is, and the
// guarded function's name.
TEST_F(NestedGuard, FilterGetsTheCodeTheGuardLocationAndTheFunctionName) {
#if defined(_WIN32)
  // Windows has no bus error; an access violation carries its own code.
  FaultPluginRequest request = Request(kFaultNullWrite);
  const uint32_t expectedCode = sehf::kExceptionAccessViolation;
#else
  FaultPluginRequest request = Request(kFaultBusError);
  const uint32_t expectedCode = sehf::kExceptionInPageError;
#endif
  EXPECT_EQ(GuardedCall(request, kOuterName), -1);
  const FilterArguments arguments = LastFilterArguments();
  EXPECT_EQ(arguments.code, expectedCode);
  EXPECT_EQ(arguments.functionName, "ML::CallProjectConverterModuleGuarded");
  EXPECT_NE(arguments.sourceFile.find("FaultGuard"), std::string::npos) << arguments.sourceFile;
  EXPECT_GT(arguments.line, 0u);
}

}  // namespace
}  // namespace keelson_test
