// Blocks handed to the memory library that it never handed out, and
// settings blocks that are none: the library says so in one line, frees
// nothing and never reads through the pointer; the module treats such a
// block as size 0 and keeps no settings; the host goes on.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostileFixture.h"
#include "ProjectConverter.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

std::vector<std::string> MisuseEvents() {
  std::vector<std::string> found;
  for (const std::string& event : refhost::Events()) {
    if (event.rfind("MemoryLibraryMisuse", 0) == 0) found.push_back(event);
  }
  return found;
}

struct MisuseCase {
  const char* name;
  int32_t selector;
  int32_t action;
  const char* report;  // the one event expected, or null for none
};

const MisuseCase kMisuseCases[] = {
    {"settings block from malloc", kSelectorOpenSetup, kHostileSetupMalloc, "MemoryLibraryMisuse CvGetPtrSize"},
    {"wild settings block", kSelectorOpenSetup, kHostileSetupWild, "MemoryLibraryMisuse CvGetPtrSize"},
    // The host function copy is disposed of before the settings block is
    // looked at: it can never become the module's settings.
    {"the host function copy as settings block", kSelectorOpenSetup, kHostileSetupHostFuncs, nullptr},
    {"CvDisposePtr of a malloc block", kSelectorOpen, kHostileDisposeMalloc, "MemoryLibraryMisuse CvDisposePtr"},
    {"CvDisposePtr of a wild pointer", kSelectorOpen, kHostileDisposeWild, "MemoryLibraryMisuse CvDisposePtr"},
    {"the same block disposed of twice", kSelectorOpen, kHostileDisposeTwice, "MemoryLibraryMisuse CvDisposePtr"},
    {"CvGetPtrSize of a wild pointer gives 0", kSelectorOpen, kHostileGetSizeWild, "MemoryLibraryMisuse CvGetPtrSize"},
};

using MemoryMisuse = HostileFixture;

TEST_F(MemoryMisuse, UnknownBlocksAreReportedOnceAndNeitherReadNorFreed) {
  SetOpenHasSetup(true);
  ML::ProjectConverterModuleRef module = NewModule();
  for (const MisuseCase& c : kMisuseCases) {
    SCOPED_TRACE(c.name);
    refhost::Reset();
    const int64_t blocks = refhost::LiveMemoryBlocks();
    SetAction(c.selector, c.action);
    ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
    UTF16String error;
    EXPECT_EQ(0, Open(*converter, error));
    const std::vector<std::string> events = MisuseEvents();
    if (c.report != nullptr) {
      ASSERT_EQ(1u, events.size());
      EXPECT_EQ(c.report, events[0]);
    } else {
      EXPECT_TRUE(events.empty());
    }
    EXPECT_TRUE(refhost::CrashReports().empty());
    EXPECT_FALSE(module->GetSetupData().HasData()) << "a block that is no settings block became the settings";
    EXPECT_EQ(blocks, refhost::LiveMemoryBlocks());
    SetAction(c.selector, kHostileNone);
    EXPECT_EQ(std::string(3000, 'h'), WorkingOpen(module));
  }

  // A real settings block is still taken.
  refhost::Reset();
  SetAction(kSelectorOpenSetup, kHostileSetupGood);
  ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
  UTF16String error;
  EXPECT_EQ(0, Open(*converter, error));
  ASSERT_TRUE(module->GetSetupData().HasData());
  EXPECT_EQ(20u, module->GetSetupData().GetSize());
  EXPECT_TRUE(MisuseEvents().empty());
}

}  // namespace
}  // namespace keelson_test
