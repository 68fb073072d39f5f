/*
 * Checks what the host records, prints and answers when plug-in code reports trouble: contract
 * violations, thrown errors, crash reports and faults passed to the exception filter. Each call
 * leaves its traces in state kept by refhost, which the tests read back as typed reports, as
 * one-line events or as captured stderr text. That state is shared by the whole process, so the
 * fixture clears it around each test. The last test checks the clearing itself.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ML/PluginSupport.h"
#include "Norvo.h"
#include "Quor/Services.h"
#include "refhost/TestHooks.h"
#include "velmar/config/ThrowError.h"
#include "velmar/debug/Contract.h"
#include "velmar/utility/exceptions/SEHFilter.h"

namespace {

namespace seh = velmar::utility::exceptions;
using velmar::utility::UTF16String;

// Resets on both sides: before, so that nothing left by another test is counted here, and after,
// so that no switch set here reaches the next one.
class HostReports : public ::testing::Test {
 protected:
  void SetUp() override { refhost::Reset(); }
  void TearDown() override { refhost::Reset(); }
};

TEST_F(HostReports, ContractDialogPrintsOneLineRecordsAndDoesNotBreak) {
  // Capturing has to start before the call, and reading the captured text also ends it.
  testing::internal::CaptureStderr();
  const bool breaks =
      velmar::debug::BreakAfterContractDialog("!inFilePath.empty()", "Src/File.cpp", "ML::Thing::Open", 120);
  const std::string printed = testing::internal::GetCapturedStderr();
  // False tells the calling macro not to break into a debugger, so the run goes on after a
  // violation.
  EXPECT_FALSE(breaks);
  EXPECT_FALSE(velmar::debug::IsDebuggerAttached());
  EXPECT_EQ(printed, "contract violation: !inFilePath.empty() (ML::Thing::Open, Src/File.cpp:120)\n");

  const std::vector<refhost::ContractReport> reports = refhost::ContractReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].expression, "!inFilePath.empty()");
  EXPECT_EQ(reports[0].sourceFile, "Src/File.cpp");
  EXPECT_EQ(reports[0].functionName, "ML::Thing::Open");
  EXPECT_EQ(reports[0].line, 120);
  // The same report again as one event line, its parts joined by " | " in the order of the
  // arguments.
  EXPECT_EQ(refhost::Events(),
            std::vector<std::string>{"ContractDialog !inFilePath.empty() | Src/File.cpp | ML::Thing::Open | 120"});
}

TEST_F(HostReports, ThrowErrorRecordsAndThrowsOnlyWhenAsked) {
  const velmar::config::ReplacementValue none;
  // With the switch at its default the call returns normally, although it is still recorded.
  velmar::config::ThrowError(velmar::config::kErrorLevel_Default, "$$$/key=Text", 105, 25, true, none, none, none,
                             none);
  refhost::SetThrowErrorThrows(true);
  EXPECT_THROW(velmar::config::ThrowError(velmar::config::kErrorLevel_Default, "$$$/other", 105, 26, true, none, none,
                                          none, none),
               std::runtime_error);
  // The second event is there although its call threw, so recording comes before throwing.
  EXPECT_EQ(refhost::Events(),
            (std::vector<std::string>{"ThrowError $$$/key=Text 105 25", "ThrowError $$$/other 105 26"}));
}

TEST_F(HostReports, CrashReportPrintsTheExactLineAndRecords) {
  // Built from single units because a lone surrogate such as 0xD800 cannot be written in a string
  // literal.
  const char16_t name[] = {u'E', u'x', 0x00E9, u' ', 0xD800};
  const UTF16String pluginName(name, 5);
  testing::internal::CaptureStderr();
  ML::ShowPluginCrashReportDialog("ProjectConverter", pluginName);
  const std::string printed = testing::internal::GetCapturedStderr();
  // U+00E9 becomes C3 A9, and the lone surrogate becomes U+FFFD, which is EF BF BD.
  EXPECT_EQ(printed, "crash report: ProjectConverter plug-in \"Ex\xC3\xA9 \xEF\xBF\xBD\" crashed\n");

  const std::vector<refhost::CrashReport> reports = refhost::CrashReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].pluginType, "ProjectConverter");
  EXPECT_EQ(reports[0].pluginName, pluginName);  // kept whole, lone surrogate included
  EXPECT_EQ(refhost::Events(), std::vector<std::string>{"CrashReport ProjectConverter Ex\xC3\xA9 \xEF\xBF\xBD"});
}

TEST_F(HostReports, FaultFilterHandlesEveryExceptionButCxxAndInformationalOnes) {
  struct Case {
    uint32_t code;
    int32_t disposition;
  };
  // Handling is the rule, even for code 0 and codes without a name; searching on is the exception,
  // listed at the end of the table.
  const Case cases[] = {
      {seh::kExceptionAccessViolation, seh::kFilterExecuteHandler},
      {seh::kExceptionInPageError, seh::kFilterExecuteHandler},
      {seh::kExceptionIntegerDivideByZero, seh::kFilterExecuteHandler},
      {seh::kExceptionIntegerOverflow, seh::kFilterExecuteHandler},
      {seh::kExceptionIllegalInstruction, seh::kFilterExecuteHandler},
      {seh::kExceptionStackOverflow, seh::kFilterExecuteHandler},
      {0x80000003u, seh::kFilterExecuteHandler},  // a breakpoint
      {0xC0000096u, seh::kFilterExecuteHandler},  // a privileged instruction
      {0x80000001u, seh::kFilterExecuteHandler},  // a guard-page hit
      {0xC000008Eu, seh::kFilterExecuteHandler},  // a trapping float divide
      {0xE0000001u, seh::kFilterExecuteHandler},  // an application's RaiseException
      {0xC0000409u, seh::kFilterExecuteHandler},
      {0x40010005u, seh::kFilterExecuteHandler},
      {0u, seh::kFilterExecuteHandler},
      // The host's own compiler's C++ exceptions unwind to its catch blocks;
      // another compiler's can never be caught here: a crash.
      {0xE06D7363u, seh::kFilterExecuteHandler},  // a C++ exception (MSVC)
      {0x20474343u, seh::kFilterContinueSearch},  // a C++ exception (GCC): throw, unwind, forced unwind
      {0x21474343u, seh::kFilterContinueSearch},
      {0x22474343u, seh::kFilterContinueSearch},
      {0x40010006u, seh::kFilterContinueSearch},  // debugger output text
      {0x4001000Au, seh::kFilterContinueSearch},  // ... wide
      {0x406D1388u, seh::kFilterContinueSearch},  // a thread's name for the debugger
  };
  // Counts along with the host; it may start at 0 because SetUp has just reset the host's counter.
  uint32_t calls = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(seh::InternalHiddenFilterWindowsSEHException(c.code, "f.cpp", 1, "f"), c.disposition) << c.code;
    EXPECT_EQ(refhost::LastFilterCode(), c.code);
    // The count rises by one for each call, whichever way the filter decided.
    EXPECT_EQ(refhost::FilterCallCount(), ++calls);
  }

  // A set disposition overrides the choice by code: an access violation, handled in the table
  // above, is now passed on.
  refhost::SetFilterDisposition(seh::kFilterContinueSearch);
  EXPECT_EQ(seh::InternalHiddenFilterWindowsSEHException(seh::kExceptionAccessViolation, "", 0, ""),
            seh::kFilterContinueSearch);
  refhost::SetFilterDisposition(seh::kFilterExecuteHandler);
  EXPECT_EQ(seh::InternalHiddenFilterWindowsSEHException(0x80000003u, "", 0, ""), seh::kFilterExecuteHandler);
  refhost::ClearFilterDisposition();
  // Shows that clearing brings back the choice by code: the disposition set before was to execute
  // the handler, yet this code is passed on again.
  EXPECT_EQ(seh::InternalHiddenFilterWindowsSEHException(0x406D1388u, "", 0, ""), seh::kFilterContinueSearch);

  // Sets a disposition that no code gets by default. If Reset left it in place, the access
  // violation below would give it back instead of kFilterExecuteHandler.
  refhost::SetFilterDisposition(seh::kFilterContinueExecution);
  refhost::Reset();
  EXPECT_EQ(refhost::FilterCallCount(), 0u);
  EXPECT_EQ(refhost::LastFilterCode(), 0u);
  EXPECT_EQ(seh::InternalHiddenFilterWindowsSEHException(seh::kExceptionAccessViolation, "", 0, ""),
            seh::kFilterExecuteHandler);
}

TEST_F(HostReports, ResetRestoresEverySwitch) {
  refhost::SetHeadless(true);
  refhost::SetLanguageID(1036);
  refhost::SetSDKErrorText(u"error");
  refhost::SetPluginSuitesAvailable(false);
  refhost::SetThrowErrorThrows(true);
  refhost::SetRegistrationThrows("RegisterSuite");
  refhost::SetSuiteRegistryRefuses(true);
  // These two calls fill the crash and contract lists and the events, so that finding them empty
  // later means something.
  ML::ShowPluginCrashReportDialog("ProjectConverter", u"x");
  velmar::debug::BreakAfterContractDialog("e", "f", "g", 1);
  // Proves that a switch really took effect; otherwise the checks after Reset could pass without
  // it.
  ASSERT_TRUE(Norvo::GetIsHeadless());

  refhost::Reset();
  EXPECT_FALSE(Norvo::GetIsHeadless());
  EXPECT_EQ(Quor::GetLanguageID(), 1033);
  EXPECT_TRUE(ML::SDKErrors::GetSDKErrorString().empty());
  EXPECT_NE(ML::GetPluginSuitePtr(), nullptr);
  // Has to come before the ThrowError call below, which records an event of its own.
  EXPECT_TRUE(refhost::Events().empty());
  EXPECT_TRUE(refhost::CrashReports().empty());
  EXPECT_TRUE(refhost::ContractReports().empty());
  const velmar::config::ReplacementValue none;
  // Would throw if the switch set above had survived the reset.
  EXPECT_NO_THROW(
      velmar::config::ThrowError(velmar::config::kErrorLevel_Default, "k", 105, 25, true, none, none, none, none));
}

}  // namespace
