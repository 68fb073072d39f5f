// The setup and conversion records, the services record and the host
// function copy, as the scripted plug-in received them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConverterFixture.h"
#include "ML/PluginSupport.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

// Bytes [inBegin, inEnd) of a record.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& inBytes, std::size_t inBegin, std::size_t inEnd) {
  // The range is half-open and unchecked, so inEnd must not exceed the record's size. The tests
  // assert that size before they slice.
  return std::vector<uint8_t>(inBytes.begin() + inBegin, inBytes.begin() + inEnd);
}

std::vector<uint8_t> Zeros(std::size_t inCount) { return std::vector<uint8_t>(inCount, 0); }

// The host's own function table, which the copy must repeat.
std::vector<uint8_t> HostTableBytes() {
  const void* suites = ML::GetPluginSuitePtr();
  const void* table = nullptr;
  // The table's pointer sits 4 bytes into the suites record, where an 8-byte pointer is not
  // aligned, so it is copied out with memcpy rather than read through a cast.
  std::memcpy(&table, static_cast<const uint8_t*>(suites) + 4, sizeof table);
  const uint8_t* bytes = static_cast<const uint8_t*>(table);
  return std::vector<uint8_t>(bytes, bytes + sizeof(ProjectConverterHostFuncs));
}

std::vector<uint8_t> BytesOf(const ProjectConverterHostFuncs& inFuncs) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&inFuncs);
  return std::vector<uint8_t>(bytes, bytes + sizeof inFuncs);
}

TEST_F(ConverterTest, SetupRecordCarriesThePathContextAndLanguage) {
  struct Case {
    const char* name;
    bool open;
    int32_t selector;
  };
  // Selector 1 is the setup call of an open and 3 that of a save; the conversion calls that follow
  // them are 2 and 4.
  const Case cases[] = {{"open", true, 1}, {"save", false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capabilities capabilities;
    capabilities.openHasSetup = capabilities.saveHasSetup = true;
    MakeConverter(capabilities);
    refhost::SetLanguageID(1031);
    // Only the address matters: the record must hand back this very pointer.
    int context = 0;

    // The save is expected to return 0 even with MissingSourceFile(), so no source has to be
    // written to get at the records.
    ASSERT_EQ(0, c.open ? Open(false, &context) : Save(MissingSourceFile(), velmar::utility::Guid(), false, &context));

    const std::vector<uint8_t> bytes = mPlugin->LastRecordBytes(c.selector);
    ASSERT_EQ(sizeof(ProjectConverterSetupRec), bytes.size());
    ProjectConverterSetupRec record;
    std::memcpy(&record, bytes.data(), sizeof record);
    EXPECT_EQ(kForeignPathText, mPlugin->LastFilePath(c.selector));
    EXPECT_EQ(static_cast<void*>(&context), record.context);
    EXPECT_NE(nullptr, record.services);
    EXPECT_EQ(Zeros(8), Slice(bytes, 24, 32)) << "setupData is null on entry";
    // Bytes 32 to 36 and 38 to 40 are compared raw, so that stray data outside the fields read by
    // name would show.
    EXPECT_EQ(Zeros(4), Slice(bytes, 32, 36));
    EXPECT_EQ(1031, record.languageID);
    EXPECT_EQ(Zeros(2), Slice(bytes, 38, 40));
  }
}

TEST_F(ConverterTest, ConversionRecordCarriesTheHandleBufferAndIdentifierText) {
  // A non-zero identifier keeps the save's expected text different from the one expected of an
  // open, which is given no identifier.
  const velmar::utility::Guid saveGuid(0x0123ABCD, 0x4567, 0x89EF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF);
  struct Case {
    const char* name;
    bool open;
    int32_t selector;
    std::string guidText;
  };
  const Case cases[] = {
      {"open", true, 2, "00000000-0000-0000-0000-000000000000"},
      {"save", false, 4, saveGuid.AsUTF8String()},
  };
  // 32 hexadecimal digits and 4 hyphens make 36 characters. With its closing null the text takes
  // 37 bytes, just the span from 55 to 92 compared below.
  ASSERT_EQ(36u, saveGuid.AsUTF8String().size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConverter();
    refhost::SetLanguageID(1036);

    ASSERT_EQ(0, c.open ? Open() : Save(MissingSourceFile(), saveGuid));

    const std::vector<uint8_t> bytes = mPlugin->LastRecordBytes(c.selector);
    ASSERT_EQ(sizeof(ProjectConverterConvertRec), bytes.size());
    ProjectConverterConvertRec record;
    std::memcpy(&record, bytes.data(), sizeof record);
    EXPECT_EQ(static_cast<void*>(Handle()), record.converter);
    EXPECT_EQ(kForeignPathText, mPlugin->LastFilePath(c.selector));
    EXPECT_NE(nullptr, record.transferBuffer);
    // The same 1024 is the longest piece WriteProjectData accepts: SuiteTest.cpp has 1025 refused.
    EXPECT_EQ(1024, record.transferBufferSize);
    EXPECT_EQ(Zeros(4), Slice(bytes, 28, 32));
    EXPECT_NE(nullptr, record.services);
    EXPECT_EQ(Zeros(8), Slice(bytes, 40, 48)) << "no settings block before any setup succeeded";
    EXPECT_EQ(Zeros(4), Slice(bytes, 48, 52));
    EXPECT_EQ(1036, record.languageID);
    EXPECT_EQ(1, record.allowUI);
    std::vector<uint8_t> expectedText(c.guidText.begin(), c.guidText.end());
    // The terminator is part of the comparison, so a text that is not closed at byte 91 fails.
    expectedText.push_back(0);
    EXPECT_EQ(expectedText, Slice(bytes, 55, 92));
    EXPECT_EQ(Zeros(4), Slice(bytes, 92, 96));
    // The plug-in reached the suite through the record's basic suite.
    EXPECT_EQ(0, mPlugin->SuiteLookupStatus(c.selector));
    EXPECT_EQ(0, mPlugin->SuiteReleaseStatus(c.selector));
  }
}

TEST_F(ConverterTest, AllowUIOnlyWithAnInterfaceAndNoSilence) {
  struct Case {
    bool headless;
    bool silent;
    uint8_t allowUI;
  };
  // All four combinations are listed; allowUI is 1 just when both flags are false.
  const Case cases[] = {{false, false, 1}, {false, true, 0}, {true, false, 0}, {true, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "headless " << c.headless << " silent " << c.silent);
    MakeConverter();
    refhost::SetHeadless(c.headless);

    ASSERT_EQ(0, Open(c.silent));
    ASSERT_EQ(0, Save(MissingSourceFile(), velmar::utility::Guid(), c.silent));

    // The open left its record under selector 2 and the save under 4, so both can be checked after
    // the two calls.
    for (int32_t selector : {2, 4}) {
      ProjectConverterConvertRec record;
      ASSERT_TRUE(mPlugin->LastRecord(selector, record));
      EXPECT_EQ(c.allowUI, record.allowUI) << "selector " << selector;
    }
  }
}

TEST_F(ConverterTest, HostFunctionCopyRepeatsTheHostsTable) {
  struct Case {
    const char* name;
    bool suitesAvailable;
  };
  const Case cases[] = {
      {"with the host's suites record", true},
      {"without a suites record", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capabilities capabilities;
    // Both setups are declared because the loop below also expects a host function table from the
    // setup selectors, 1 and 3.
    capabilities.openHasSetup = capabilities.saveHasSetup = true;
    MakeConverter(capabilities);
    // HostTableBytes follows the suites pointer unconditionally, so the bytes are taken before the
    // next line may make the suites record unavailable.
    const std::vector<uint8_t> hostTable = HostTableBytes();
    refhost::SetPluginSuitesAvailable(c.suitesAvailable);

    ASSERT_EQ(0, Open());
    ASSERT_EQ(0, Save(MissingSourceFile()));

    for (int32_t selector : {1, 2, 3, 4}) {
      SCOPED_TRACE(selector);
      ProjectConverterHostFuncs funcs;
      uint32_t blockSize = 0;
      ASSERT_TRUE(mPlugin->LastHostFuncs(selector, funcs, blockSize));
      if (c.suitesAvailable) {
        EXPECT_EQ(hostTable, BytesOf(funcs));
        // 12 entries of 8 bytes each make 96.
        EXPECT_EQ(96u, blockSize) << "a memory-library block of 12 entries";
      } else {
        // Vectors compare equal only at the same length, so this also holds
        // ProjectConverterHostFuncs to 96 bytes. The block's size is not compared in this case.
        EXPECT_EQ(Zeros(96), BytesOf(funcs));
      }
    }
  }
}

}  // namespace
}  // namespace keelson_test
