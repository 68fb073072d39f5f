// Checks the plug-in protocol's layout and constants, as compiled by C and by
// C++, against the one table in layout_table.h.

#include "layout_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

const ProtocolFieldLayout kCppFields[] = {PROTOCOL_FIELDS(PROTOCOL_MEASURE_FIELD)};
const ProtocolValue kCppRecordSizes[] = {PROTOCOL_RECORDS(PROTOCOL_MEASURE_RECORD)};
const ProtocolValue kCppConstants[] = {PROTOCOL_CONSTANTS(PROTOCOL_MEASURE_CONSTANT)};

ProtocolLayout ProtocolLayoutInCpp() {
  ProtocolLayout layout{};
  layout.fields = kCppFields;
  layout.fieldCount = std::size(kCppFields);
  layout.recordSizes = kCppRecordSizes;
  layout.recordSizeCount = std::size(kCppRecordSizes);
  layout.constants = kCppConstants;
  layout.constantCount = std::size(kCppConstants);
  layout.suiteName = PROJECT_CONVERTER_SUITE_NAME;
  layout.entryName = PROJECT_CONVERTER_ENTRY_NAME;
  return layout;
}

struct Language {
  const char* name;
  ProtocolLayout layout;
};

std::vector<Language> Languages() { return {{"C", ProtocolLayoutInC()}, {"C++", ProtocolLayoutInCpp()}}; }

// The host compares statuses with what plug-ins and suite functions return,
// all int32_t; a status that widened to an unsigned or 64-bit type would
// compare unequal after promotion.
static_assert(std::is_same<decltype(PROJECT_CONVERTER_STATUS_CANCELLED), int32_t>::value, "");
static_assert(std::is_same<decltype(PROJECT_CONVERTER_SUITE_BAD_PARAMETER), int32_t>::value, "");
static_assert(std::is_same<decltype(PROJECT_CONVERTER_SUITE_NO_SOURCE_DATA), int32_t>::value, "");

// The suite and host-function signatures: a table filled with functions of
// the documented types must compile.
int32_t WriteStub(void*, int32_t, void*) { return 0; }
int32_t ReadStub(void*, uint8_t*, int32_t*, void*) { return 0; }
void* NewStub(uint32_t) { return nullptr; }
uint32_t SizeStub(void*) { return 0; }
void DisposeStub(void*) {}
void SetErrorStub(const uint16_t*) {}
int32_t AcquireStub(const char*, int32_t, const void**) { return 0; }
int32_t ReleaseStub(const char*, int32_t) { return 0; }
const ZRBasicSuite kBasicSuite = {AcquireStub, ReleaseStub};
const ZRBasicSuite* GetBasicSuiteStub() { return &kBasicSuite; }
[[maybe_unused]] const ProjectConverterSuite kSuite = {WriteStub, ReadStub};
[[maybe_unused]] const ProjectConverterHostFuncs kHostFuncs = {NewStub,     NewStub,      SizeStub,
                                                               DisposeStub, SetErrorStub, {}};
[[maybe_unused]] const ProjectConverterServicesRec kServices = {GetBasicSuiteStub, nullptr};

}  // namespace

// Defined here, in C++, with the header's macro; called from the C unit.
PROJECT_CONVERTER_ENTRY(selector, record) { return record == nullptr ? selector + 100 : selector + 200; }

TEST(PluginProtocolLayout, EveryFieldHasItsOffsetAndWidthInCAndCpp) {
  for (const Language& language : Languages()) {
    for (size_t i = 0; i < language.layout.fieldCount; ++i) {
      const ProtocolFieldLayout& f = language.layout.fields[i];
      SCOPED_TRACE(std::string(language.name) + ": " + f.record + "." + f.field);
      EXPECT_EQ(f.offset, f.expectedOffset);
      EXPECT_EQ(f.width, f.expectedWidth);
    }
  }
}

TEST(PluginProtocolLayout, EveryRecordHasItsSizeInCAndCpp) {
  for (const Language& language : Languages()) {
    for (size_t i = 0; i < language.layout.recordSizeCount; ++i) {
      const ProtocolValue& r = language.layout.recordSizes[i];
      SCOPED_TRACE(std::string(language.name) + ": " + r.name);
      EXPECT_EQ(r.value, r.expected);
    }
  }
}

// The table's fields of each record, in offset order, must cover it byte for
// byte: no byte without a named field, no field overlapping another. This
// catches a field or reserved range missing from the header or the table.
TEST(PluginProtocolLayout, FieldsTileEachRecordWithoutGapsOrOverlaps) {
  std::map<std::string, std::vector<ProtocolFieldLayout>> byRecord;
  for (const ProtocolFieldLayout& f : kCppFields) {
    byRecord[f.record].push_back(f);
  }
  ASSERT_EQ(byRecord.size(), std::size(kCppRecordSizes));
  for (const ProtocolValue& record : kCppRecordSizes) {
    SCOPED_TRACE(record.name);
    std::vector<ProtocolFieldLayout> fields = byRecord[record.name];
    ASSERT_FALSE(fields.empty());
    std::sort(fields.begin(), fields.end(), [](const ProtocolFieldLayout& a, const ProtocolFieldLayout& b) {
      return a.expectedOffset < b.expectedOffset;
    });
    size_t next = 0;
    for (const ProtocolFieldLayout& f : fields) {
      EXPECT_EQ(f.expectedOffset, next) << "at field " << f.field;
      next = f.expectedOffset + f.expectedWidth;
    }
    EXPECT_EQ(static_cast<int64_t>(next), record.expected);
  }
}

TEST(PluginProtocolLayout, ConstantsAndNamesHaveTheirValuesInCAndCpp) {
  for (const Language& language : Languages()) {
    SCOPED_TRACE(language.name);
    for (size_t i = 0; i < language.layout.constantCount; ++i) {
      const ProtocolValue& c = language.layout.constants[i];
      EXPECT_EQ(c.value, c.expected) << c.name;
    }
    EXPECT_STREQ(language.layout.suiteName, PROTOCOL_SUITE_NAME_TEXT);
    EXPECT_STREQ(language.layout.entryName, PROTOCOL_ENTRY_NAME_TEXT);
  }
}

// A C++ plug-in that writes its entry point with PROJECT_CONVERTER_ENTRY gets
// the undecorated C symbol the host looks up.
TEST(PluginProtocolLayout, EntryMacroGivesCLinkage) {
  int record = 0;
  EXPECT_EQ(ProtocolCallEntryFromC(kSelectorShutdown, nullptr), kSelectorShutdown + 100);
  EXPECT_EQ(ProtocolCallEntryFromC(kSelectorOpen, &record), kSelectorOpen + 200);
}
