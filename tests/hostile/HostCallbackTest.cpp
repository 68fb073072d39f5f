// Host functions a plug-in reaches, called with bad pointers inside a
// conversion or setup step: the fault is the plug-in's crash (a report and
// -1), and because each host function reads the plug-in's memory before it
// locks or allocates anything, the next conversion in the same process
// works (a stranded lock would hang it; the fixture's alarm ends a hang).

#if !defined(_WIN32)
#include <malloc.h>
#endif

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "HostileFixture.h"
#include "ProjectConverter.h"
#include "refhost/TestHooks.h"

#if defined(__SANITIZE_ADDRESS__)
#define KEELSON_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEELSON_TEST_SANITIZED_HEAP 1
#endif
#endif
#if defined(KEELSON_TEST_SANITIZED_HEAP)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace keelson_test {
namespace {

int64_t HeapBytesInUse() {
#if defined(KEELSON_TEST_SANITIZED_HEAP)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
  return static_cast<int64_t>(mallinfo2().uordblks);
#else
  return 0;
#endif
}

struct CallbackCase {
  const char* name;
  int32_t selector;
  int32_t action;
};

const CallbackCase kCallbackCases[] = {
    {"AcquireSuite with a wild name", kSelectorOpen, kHostileAcquireBadName},
    {"AcquireSuite with a wild name in a setup step", kSelectorOpenSetup, kHostileAcquireBadName},
    {"ReleaseSuite with a wild name", kSelectorOpen, kHostileReleaseBadName},
    {"AcquireSuite with a wild output", kSelectorOpen, kHostileAcquireBadOut},
    {"SetSDKErrorString with a wild text", kSelectorOpen, kHostileErrorTextBad},
    {"SetSDKErrorString with a text running off its page", kSelectorOpenSetup, kHostileErrorTextRunsOff},
    {"WriteProjectData with an inaccessible buffer", kSelectorOpen, kHostileWriteBadBuffer},
    {"ReadProjectData with an inaccessible buffer", kSelectorSave, kHostileReadBadBuffer},
};

using HostCallback = HostileFixture;

TEST_F(HostCallback, BadPointersEndTheCallAsACrashAndTheNextConversionWorks) {
  SetOpenHasSetup(true);
  ML::ProjectConverterModuleRef module = NewModule();
  ASSERT_FALSE(module->IsUnusable());
  for (const CallbackCase& c : kCallbackCases) {
    SCOPED_TRACE(c.name);
    refhost::Reset();
    SetAction(c.selector, c.action);
    ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
    UTF16String error;
    const int32_t status = c.selector == kSelectorSave ? Save(*converter, error) : Open(*converter, error);
    EXPECT_EQ(-1, status);
    ASSERT_EQ(1u, refhost::CrashReports().size());
    EXPECT_EQ(u"Hostile", refhost::CrashReports()[0].pluginName);
    SetAction(c.selector, kHostileNone);

    EXPECT_EQ(std::string(3000, 'h'), WorkingOpen(module));
    EXPECT_EQ(1u, refhost::CrashReports().size());
  }
}

// A fault while the host copies the plug-in's error text leaves nothing of
// the partly built text behind.
TEST_F(HostCallback, FaultInsideSetSDKErrorStringLeaksNothing) {
  SetOpenHasSetup(true);
  ML::ProjectConverterModuleRef module = NewModule();
  SetAction(kSelectorOpenSetup, kHostileErrorTextRunsOff);
  auto attack = [&] {
    ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
    UTF16String error;
    EXPECT_EQ(-1, Open(*converter, error));
  };
  for (int i = 0; i < 10; ++i) attack();  // allocator pools warmed up
  const int64_t before = HeapBytesInUse();
  for (int i = 0; i < 200; ++i) attack();
  // 200 leaked texts of 2048 units would be 800 KiB.
  EXPECT_LT(HeapBytesInUse() - before, 64 * 1024);
}

}  // namespace
}  // namespace keelson_test
