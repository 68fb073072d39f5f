// A plug-in built against a larger or wrong header writes past the end of
// the record it was given: the write lands in the slack the host keeps
// after every record, so neither the host's stack nor its heap is damaged
// (under AddressSanitizer: no report), and the host reads back only the
// defined fields.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "HostileFixture.h"
#include "ProjectConverter.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

struct OverrunCase {
  const char* name;
  int32_t selector;
  int64_t bytes;
};

const OverrunCase kOverrunCases[] = {
    {"64 bytes past the capabilities record", kSelectorGetInfo, 64},
    {"4 KiB past the capabilities record", kSelectorGetInfo, 4096},
    {"64 bytes past the setup record", kSelectorOpenSetup, 64},
    {"4 KiB past the setup record", kSelectorOpenSetup, 4096},
    {"64 bytes past the conversion record", kSelectorOpen, 64},
    {"4 KiB past the conversion record", kSelectorOpen, 4096},
};

using RecordOverrun = HostileFixture;

TEST_F(RecordOverrun, WritesPastARecordLandInSlackAndTheHostGoesOn) {
  for (const OverrunCase& c : kOverrunCases) {
    SCOPED_TRACE(c.name);
    refhost::Reset();
    SetOpenHasSetup(true);
    SetAction(c.selector, kHostileOverrun, c.bytes);
    ML::ProjectConverterModuleRef module = NewModule();
    ASSERT_FALSE(module->IsUnusable());
    EXPECT_EQ(u"Hostile", module->GetDisplayName(ML::kCanOpen));
    EXPECT_EQ(1, module->GetPriority());
    if (c.selector != kSelectorGetInfo) {
      ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
      UTF16String error;
      EXPECT_EQ(0, Open(*converter, error));
      // The bytes after the setup record are no settings block.
      EXPECT_FALSE(module->GetSetupData().HasData());
    }
    SetAction(c.selector, kHostileNone);
    EXPECT_EQ(std::string(3000, 'h'), WorkingOpen(module));
    EXPECT_TRUE(refhost::CrashReports().empty());
  }
}

}  // namespace
}  // namespace keelson_test
