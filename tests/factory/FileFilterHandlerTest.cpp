// The importer's file-filter handler, called the way the importer calls it:
// through the handler the module installed, with the factory reached
// through the component framework.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "FactoryTestBase.h"
#include "Keelson/Keelson.h"
#include "ProjectConverterFileFilterHandler.h"
#include "Quor/Exceptions.h"

namespace keelson_test {
namespace {

using namespace std::string_literals;
using String = velmar::utility::UTF16String;
using StringSet = std::set<String>;

struct Format {
  std::u16string description;
  std::u16string extensions;
};

// The filter pair a module builds from its open texts.
String Pair(const Format& inFormat) {
  // Both texts end with their own NUL, the last one included: "Gamma (abc)" with "abc" gives 11 +
  // 1 + 3 + 1 = 16 units.
  String pair(inFormat.description.c_str());
  pair.push_back(u'\0');
  pair.append(inFormat.extensions.c_str());
  pair.push_back(u'\0');
  return pair;
}

// Passes the length along so that NULs inside the text survive; building from a bare pointer would
// stop at the first one.
String Units(const std::u16string& inUnits) { return String(inUnits.data(), inUnits.size()); }

std::string Printable(const String& inText) {
  std::string text;
  for (char16_t unit : inText) {
    if (unit == 0) {
      text += "\\0";
    } else if (unit < 0x80) {
      text += static_cast<char>(unit);
    } else {
      text += "\\u" + std::to_string(static_cast<unsigned>(unit));
    }
  }
  return text;
}

class FileFilterHandlerTestBase : public FactoryTestBase {
 protected:
  void SetUp() override {
    // The base resets the host first; initializing before that would risk losing what Initialize
    // sets up there.
    FactoryTestBase::SetUp();
    ML::Keelson::Initialize();
  }
  void TearDown() override {
    // Undoes the set-up in reverse, so that the base's check that no factory instance is left runs
    // last.
    ML::Keelson::Shutdown();
    refhost::DropRegistrations();
    FactoryTestBase::TearDown();
  }
};

struct HandlerCase {
  const char* name;
  std::vector<Format> openers;
  std::vector<Format> savers;
  // Must not survive the call: the handler replaces the filter, while it adds to the extensions
  // already in the set.
  String filterBefore;
  StringSet extensionsBefore;
  StringSet expectedExtensions;
};

void PrintTo(const HandlerCase& inCase, std::ostream* outStream) { *outStream << inCase.name; }

class FileFilterHandlerTest : public FileFilterHandlerTestBase, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(FileFilterHandlerTest, JoinsTheOpenFilterPairsAndAddsTheirExtensionsInCapitals) {
  const HandlerCase& c = GetParam();
  String expectedFilter;
  // Savers first, so an opener never merely comes first by accident.
  for (const Format& format : c.savers) Add(SaveInfo(format.description, format.extensions));
  for (const Format& format : c.openers) {
    Add(OpenInfo(format.description, format.extensions, 1));
    // Built in the order the openers were added, which is the order the pairs must have in the
    // filter.
    expectedFilter += Pair(format);
  }
  // The boolean is not read: both values give the same.
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    // Both arguments are changed in place, so each round starts from fresh copies.
    String filter = c.filterBefore;
    StringSet extensions = c.extensionsBefore;
    ASSERT_TRUE(refhost::BuildImportableFileTypes(flag, filter, extensions));
    EXPECT_EQ(filter, expectedFilter) << Printable(filter);
    EXPECT_EQ(extensions, c.expectedExtensions);
  }
}

// An entry is the text between the parentheses, normalised as a whole. "*.abc;*.def" loses two
// units at its front and stays one entry, "ABC;*.DEF". In "ab*.cd" the "*." occurs later, yet the
// first two units go, leaving "*.CD". A description without parentheses adds no entry, though its
// pair still joins the filter.
INSTANTIATE_TEST_SUITE_P(
    Table, FileFilterHandlerTest,
    ::testing::Values(
        HandlerCase{"no_opener", {}, {{u"Beta (*.bet)", u"*.bet"}}, u"stale", {u"KEPT"}, {u"KEPT"}},
        HandlerCase{"two_pairs", {{u"Alpha (*.alp)", u"*.alp"}, {u"Bet (bet)", u"bet"}}, {}, u"", {}, {u"ALP", u"BET"}},
        HandlerCase{"star_dot_pattern", {{u"Gamma (*.abc)", u"*.abc"}}, {}, u"", {}, {u"ABC"}},
        HandlerCase{"bare_letters", {{u"Gamma (abc)", u"abc"}}, {}, u"", {}, {u"ABC"}},
        HandlerCase{"two_patterns", {{u"Two (*.abc;*.def)", u"*.abc;*.def"}}, {}, u"", {}, {u"ABC;*.DEF"}},
        HandlerCase{"star_dot_later", {{u"Later (ab*.cd)", u"ab*.cd"}}, {}, u"", {}, {u"*.CD"}},
        HandlerCase{"dot_star_is_not_star_dot", {{u"Odd (.*ab)", u".*ab"}}, {}, u"", {}, {u".*AB"}},
        HandlerCase{"empty_parentheses", {{u"Empty ()", u"x"}}, {}, u"", {}, {u""}},
        // The entry runs from after "(" to the end of the pair, NULs included.
        HandlerCase{"close_before_open", {{u"Odd ) thing (x", u"y"}}, {}, u"", {}, {Units(u"X\0Y\0"s)}},
        // The searches look past the description's NUL.
        HandlerCase{"parentheses_in_the_extensions", {{u"Plain", u"(*.pqr)"}}, {}, u"", {}, {u"PQR"}},
        HandlerCase{"no_parentheses", {{u"Plain", u"*.pln"}}, {}, u"", {u"KEPT"}, {u"KEPT"}},
        HandlerCase{"already_present", {{u"Gamma (*.abc)", u"*.abc"}}, {}, u"", {u"ABC"}, {u"ABC"}},
        // Only a to z change; units whose low byte is a small letter too.
        HandlerCase{"other_units_unchanged",
                    {{u"Intl (*.d\u00E9\u0436\u0161\uFF41)", u"*.d"}},
                    {},
                    u"",
                    {},
                    {u"D\u00E9\u0436\u0161\uFF41"}},
        HandlerCase{"mixed",
                    {{u"A (*.a)", u"*.a"}, {u"Plain", u"*.p"}, {u"C (*.c)", u"*.c"}},
                    {{u"S (*.s)", u"*.s"}},
                    u"x",
                    {u"Z"},
                    {u"A", u"C", u"Z"}}),
    [](const ::testing::TestParamInfo<HandlerCase>& inInfo) { return std::string(inInfo.param.name); });

TEST_F(FileFilterHandlerTestBase, PairsOfTwentyAndFourteenUnitsJoinToThirtyFourWithTheirNuls) {
  Add(OpenInfo(u"Alpha (*.alp)", u"*.alp", 1));  // 13 + 1 + 5 + 1
  Add(OpenInfo(u"Bet (bet)", u"bet", 1));        // 9 + 1 + 3 + 1
  String filter;
  StringSet extensions;
  ASSERT_TRUE(refhost::BuildImportableFileTypes(false, filter, extensions));
  // Stops the test on a wrong length, since the substrings below rely on it.
  ASSERT_EQ(filter.size(), 34u);
  std::vector<size_t> nuls;
  for (size_t i = 0; i < filter.size(); ++i) {
    if (filter[i] == 0) nuls.push_back(i);
  }
  // The first pair ends its texts at 13 and 13 + 1 + 5 = 19. The second starts at 20, so its NULs
  // fall at 20 + 9 = 29 and 30 + 3 = 33.
  EXPECT_EQ(nuls, (std::vector<size_t>{13, 19, 29, 33}));
  EXPECT_EQ(filter.substr(0, 13), String(u"Alpha (*.alp)"));
  EXPECT_EQ(filter.substr(20, 9), String(u"Bet (bet)"));
}

TEST_F(FileFilterHandlerTestBase, WithoutTheFactoryClassItRaisesWithTheFilterEmptied) {
  Add(OpenInfo(u"Alpha (*.alp)", u"*.alp", 1));
  // The handler reaches the factory through the component framework, so this cuts it off even
  // though mFactory still holds a live instance.
  refhost::DropRegistrations();
  String filter = u"stale";
  StringSet extensions{u"KEPT"};
  // Called directly and not through the host, so that the exception reaches the test.
  EXPECT_THROW(ML::ProjectConverterFileFilterHandler(false, filter, extensions), Quor::NullInterfaceException);
  // The old filter is gone although the call failed; the extensions, in contrast, are left as they
  // were.
  EXPECT_TRUE(filter.empty());
  EXPECT_EQ(extensions, StringSet{u"KEPT"});
}

// Works on text alone, so it needs neither a factory nor the host set-up.
TEST(NormalizeFilterExtensionTest, DropsTwoUnitsWhenStarDotOccursAndCapitalisesOnlyLetters) {
  struct Case {
    std::u16string text;
    std::u16string expected;
  };
  // Finding "*." anywhere removes the first two units, not the place where it was found: "x*."
  // becomes ".". A lone "*" stays whole. The characters around the letter ranges and the units
  // above ASCII must come through unchanged.
  const Case cases[] = {
      {u"*.abc", u"ABC"},
      {u"abc", u"ABC"},
      {u"ab*.cd", u"*.CD"},
      {u"*.", u""},
      {u"", u""},
      {u"*", u"*"},
      {u"x*.", u"."},
      {u"aZ09-_", u"AZ09-_"},
      {u"`{@[", u"`{@["},
      {u"\u00E9\u00FF", u"\u00E9\u00FF"},
      {u"\u0161\u0436\uFF41", u"\u0161\u0436\uFF41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(Units(c.text)));
    EXPECT_EQ(ML::NormalizeFilterExtension(Units(c.text)), Units(c.expected));
  }
}

}  // namespace
}  // namespace keelson_test
