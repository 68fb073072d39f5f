/*
 * Checks that Quor::RegistryKey stores strings and 32-bit numbers exactly, reports missing values
 * and wrong kinds by status, keeps values in the order they were first set, and copies deeply.
 * Most checks write through the setters and read back through the typed getters or GetValues. The
 * last test arms failures through refhost, which are held outside any one key, so the fixture
 * resets them around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quor/RegistryKey.h"
#include "refhost/TestHooks.h"

namespace {

using Quor::RegistryKey;
using String = RegistryKey::String;

// Takes the units one by one, so NULs and unpaired surrogates get through. A String made from a
// bare literal would stop at the first NUL.
String Units(std::initializer_list<char16_t> inUnits) { return String(inUnits.begin(), inUnits.end()); }

class HostRegistryKey : public ::testing::Test {
 protected:
  void SetUp() override { refhost::Reset(); }
  void TearDown() override { refhost::Reset(); }
};

TEST_F(HostRegistryKey, StringsRoundTripUnitForUnit) {
  const std::vector<String> texts = {
      String(),
      Units({u'a', 0, u'b', 0}),   // embedded and trailing NULs
      Units({0xD800}),             // lone high surrogate
      Units({0xDFFF, u'x'}),       // lone low surrogate
      Units({0xDC00, 0xD800}),     // a pair the wrong way round
      Units({0xFFFF, 0xFFFE, 0}),  // non-characters
      Units({0xD83D, 0xDE00}),     // a proper pair
      String(5000, u'\x7F'),       // long
  };
  RegistryKey key;
  // The index is the middle unit of the name, so the first name has a NUL inside it and all of
  // them end in a lone surrogate. Names have to be compared over their full length for the eight
  // values to stay apart.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Value names with odd units too.
    String name = Units({u'n', static_cast<char16_t>(i), 0xD800});
    ASSERT_EQ(key.SetStringValue(name, texts[i]), Quor::kRegistryStatusOK);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    String name = Units({u'n', static_cast<char16_t>(i), 0xD800});
    // The old content must be replaced in full, even by the empty string that comes first in the
    // list.
    String read = u"stale";
    ASSERT_EQ(key.GetStringValue(name, read), Quor::kRegistryStatusOK) << i;
    EXPECT_EQ(read, texts[i]) << i;
  }
  EXPECT_EQ(key.GetValues().size(), texts.size());
}

TEST_F(HostRegistryKey, KindsAreCheckedAndMissingValuesReported) {
  RegistryKey key;
  ASSERT_EQ(key.SetUInt32Value(u"number", 0xFFFFFFFFu), Quor::kRegistryStatusOK);
  ASSERT_EQ(key.SetStringValue(u"text", u"7"), Quor::kRegistryStatusOK);

  uint32_t number = 5;
  String text = u"untouched";
  // A value of the other kind gives a different status from a missing one, and no conversion is
  // tried, although the text "7" could be read as a number.
  EXPECT_EQ(key.GetStringValue(u"number", text), Quor::kRegistryStatusWrongType);
  EXPECT_EQ(key.GetUInt32Value(u"text", number), Quor::kRegistryStatusWrongType);
  EXPECT_EQ(key.GetUInt32Value(u"absent", number), Quor::kRegistryStatusNotFound);
  EXPECT_EQ(key.GetStringValue(u"absent", text), Quor::kRegistryStatusNotFound);
  // This name has seven units, "number" and a NUL, so it is not the stored six-unit name.
  EXPECT_EQ(key.GetUInt32Value(String(u"number\0", 7), number), Quor::kRegistryStatusNotFound);
  // None of the failed reads may have written to its output.
  EXPECT_EQ(number, 5u);
  EXPECT_EQ(text, u"untouched");

  ASSERT_EQ(key.GetUInt32Value(u"number", number), Quor::kRegistryStatusOK);
  EXPECT_EQ(number, 0xFFFFFFFFu);
}

TEST_F(HostRegistryKey, ValuesKeepFirstSetOrderAndCopiesAreDeep) {
  RegistryKey key;
  key.SetUInt32Value(u"b", 1);
  key.SetStringValue(u"a", u"first");
  key.SetUInt32Value(u"c", 3);
  key.SetStringValue(u"b", u"now a string");  // keeps its place

  std::vector<RegistryKey::Value> values = key.GetValues();
  ASSERT_EQ(values.size(), 3u);
  // The order is b, a, c: it is not sorted, and setting b again as a string changed its kind
  // without moving it to the end.
  EXPECT_EQ(values[0].name, u"b");
  EXPECT_EQ(values[0].kind, RegistryKey::ValueKind::kString);
  EXPECT_EQ(values[0].text, u"now a string");
  EXPECT_EQ(values[1].name, u"a");
  EXPECT_EQ(values[2].name, u"c");
  EXPECT_EQ(values[2].number, 3u);

  RegistryKey copy(key);
  // Changes one value and adds another in the copy; the original must keep its text and its count
  // of three.
  copy.SetStringValue(u"a", u"changed");
  copy.SetUInt32Value(u"d", 4);
  String text;
  key.GetStringValue(u"a", text);
  EXPECT_EQ(text, u"first");
  EXPECT_EQ(key.GetValues().size(), 3u);

  RegistryKey assigned;
  assigned = copy;
  copy.Clear();
  EXPECT_TRUE(copy.GetValues().empty());
  // The assigned key has b, a, c and d, and clearing its source must not take them away.
  EXPECT_EQ(assigned.GetValues().size(), 4u);
  uint32_t number = 0;
  EXPECT_EQ(copy.GetUInt32Value(u"d", number), Quor::kRegistryStatusNotFound);
  EXPECT_EQ(assigned.GetUInt32Value(u"d", number), Quor::kRegistryStatusOK);
}

TEST_F(HostRegistryKey, InjectedFailureHitsTheNextMatchingOperationOnce) {
  RegistryKey key;
  RegistryKey other;
  ASSERT_EQ(key.SetStringValue(u"name", u"kept"), Quor::kRegistryStatusOK);
  // A failure is armed for an operation and a value name, not for a particular key.
  refhost::FailRegistryOperation("SetStringValue", u"name", Quor::kRegistryStatusFailed);

  // Another operation, or the same one on another value, is not affected.
  String text;
  EXPECT_EQ(key.GetStringValue(u"name", text), Quor::kRegistryStatusOK);
  EXPECT_EQ(key.SetStringValue(u"other", u"x"), Quor::kRegistryStatusOK);
  // The next match fails on whichever key it happens, and changes nothing.
  EXPECT_EQ(other.SetStringValue(u"name", u"lost"), Quor::kRegistryStatusFailed);
  EXPECT_EQ(other.GetStringValue(u"name", text), Quor::kRegistryStatusNotFound);
  // The failure was used up by the other key, so the same call now succeeds here.
  EXPECT_EQ(key.SetStringValue(u"name", u"second"), Quor::kRegistryStatusOK);

  // The top bit makes this status negative as an int32_t. It must come back exactly as armed, not
  // mapped to one of the named statuses.
  const int32_t kOdd = static_cast<int32_t>(0x8000FFFFu);
  refhost::FailRegistryOperation("GetUInt32Value", u"n", kOdd);
  // Setting the value does not use up the failure armed for reading it.
  key.SetUInt32Value(u"n", 9);
  uint32_t number = 0;
  EXPECT_EQ(key.GetUInt32Value(u"n", number), kOdd);
  // The failed read leaves the output at 0; the next one finds the failure spent and returns the
  // stored 9.
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(key.GetUInt32Value(u"n", number), Quor::kRegistryStatusOK);
  EXPECT_EQ(number, 9u);

  // Reset withdraws failures not yet used.
  refhost::FailRegistryOperation("SetUInt32Value", u"n", Quor::kRegistryStatusFailed);
  refhost::Reset();
  EXPECT_EQ(key.SetUInt32Value(u"n", 10), Quor::kRegistryStatusOK);
}

}  // namespace
