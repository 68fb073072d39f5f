// What a module answers after asking its plug-in: the capability record
// taken by its rules, the filter entries, and what a failed or narrower
// later answer leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ModuleFixture.h"

namespace moduletest {
namespace {

// ---- what a module answers --------------------------------------------------------

TEST_F(ModuleTest, AFreshModuleKnowsNothingAndIsUnusable) {
  // Neither a library nor a cache entry is given, so these are the initial values, the same as in
  // a default Capabilities. A module counts as unusable until an answer or a cache entry gives it
  // something to do.
  ML::ProjectConverterModuleRef module = MakeModule();
  EXPECT_FALSE(module->CanOpen());
  EXPECT_FALSE(module->CanSave());
  EXPECT_FALSE(module->OpenHasSetup());
  EXPECT_FALSE(module->SaveHasSetup());
  EXPECT_EQ(module->GetPriority(), 0);
  EXPECT_TRUE(module->IsUnusable());
  EXPECT_TRUE(module->GetErrorString().empty());
  EXPECT_FALSE(module->GetSetupData().HasData());
  for (int32_t kind : {kCanOpen, kCanSave}) {
    EXPECT_TRUE(module->GetDisplayName(kind).empty());
    EXPECT_TRUE(module->GetFileFilterString(kind).empty());
    EXPECT_TRUE(module->GetSupportedExtensions(kind).empty());
  }
  // Asking for kCanOpen or kCanSave is allowed even when the module knows nothing; the empty
  // strings above are ordinary answers.
  EXPECT_TRUE(refhost::ContractReports().empty());
}

// A wrong kind does not throw: the getter gives an empty string and leaves one contract report
// that names the broken condition and the getter.
TEST_F(ScriptedModuleTest, AKindOtherThanOpenOrSaveIsReportedAndGivesAnEmptyString) {
  // Both directions have texts, so an empty result below can only come from the kind that was
  // asked for.
  ML::ProjectConverterModuleRef module =
      QueriedModule(WithSave(OpenInfo(u"Open desc", u"oxt", u"Opener"), u"Save desc", u"sxt", u"Saver"));
  using Query = UTF16String (ML::ProjectConverterModule::*)(int32_t);
  struct Row {
    // The three getters share one signature, so a member pointer can select the one to call.
    Query query;
    const char* functionName;
  };
  const Row rows[] = {
      {&ML::ProjectConverterModule::GetDisplayName, "ML::ProjectConverterModule::GetDisplayName"},
      {&ML::ProjectConverterModule::GetFileFilterString, "ML::ProjectConverterModule::GetFileFilterString"},
      {&ML::ProjectConverterModule::GetSupportedExtensions, "ML::ProjectConverterModule::GetSupportedExtensions"},
  };
  for (const Row& row : rows) {
    for (int32_t kind : {3, 0, -1, 7}) {
      SCOPED_TRACE(std::string(row.functionName) + " kind " + std::to_string(kind));
      // Reports add up in the host. Clearing them for each kind makes the single report below
      // belong to this call alone.
      refhost::Reset();
      EXPECT_TRUE(((*module).*row.query)(kind).empty());
      std::vector<refhost::ContractReport> reports = refhost::ContractReports();
      ASSERT_EQ(reports.size(), 1u);
      // This is the condition as the module's source spells it, parameter name included, so a
      // rename there has to be followed here.
      EXPECT_EQ(reports[0].expression, "inConverterType == kCanOpen || inConverterType == kCanSave");
      EXPECT_EQ(reports[0].functionName, row.functionName);
      // Only the file name is compared, since the directory part depends on where the source was
      // built.
      EXPECT_EQ(std::filesystem::path(reports[0].sourceFile).filename().string(), "ProjectConverterModule.cpp");
    }
    refhost::Reset();
    // The same member pointer gives text for the two allowed kinds, which shows that the empty
    // results came from the kind and not from the getter.
    EXPECT_FALSE(((*module).*row.query)(kCanOpen).empty());
    EXPECT_FALSE(((*module).*row.query)(kCanSave).empty());
    EXPECT_TRUE(refhost::ContractReports().empty());
  }
  // Nothing changed.
  EXPECT_EQ(module->GetDisplayName(kCanOpen), U(u"Opener"));
  EXPECT_EQ(module->GetDisplayName(kCanSave), U(u"Saver"));
}

// Each row pairs a capability record with the state it must give a fresh module. Open needs its
// description, extensions and display name; save needs only the description and extensions. A
// direction that falls short is dropped, yet its texts are still taken, and a module left with
// neither direction stays unusable.
TEST_F(ScriptedModuleTest, AQueryTakesTheCapabilityRecordByItsRules) {
  // Thirty units fill a description or display name field to its end, leaving no room for a NUL.
  const std::u16string thirty(30, u'D');
  const std::u16string thirtyNames(30, u'N');
  struct Row {
    const char* name;
    ProjectConverterInfoRec info;
    Capabilities expected;
  };
  std::vector<Row> rows;
  // The query itself succeeds here, but a record that offers nothing leaves the module as it was
  // made, unusable included.
  rows.push_back({"left all zero", EmptyInfo(), Capabilities()});
  {
    Row row{"open", OpenInfo(u"Foreign", u"fpx", u"Opener", 7), Capabilities()};
    row.info.openHasSetup = 1;
    row.expected.canOpen = true;
    row.expected.openHasSetup = true;
    row.expected.openDisplayName = u"Opener";
    row.expected.openExtensions = u"fpx";
    row.expected.openFilter = FilterPair(u"Foreign", u"fpx");
    row.expected.priority = 7;
    row.expected.unusable = false;
    rows.push_back(row);
  }
  // The counter picks the empty text: 0 the description, 1 the extensions, 2 the display name.
  // With 1 the module holds the name Opener, no extensions and priority 3, but cannot open and
  // stays unusable.
  for (int empty = 0; empty < 3; ++empty) {
    // Any empty open text drops the open capability; the texts are still
    // taken, but no filter entry is made.
    Row row{"open with an empty text",
            OpenInfo(empty == 0 ? u"" : u"Foreign", empty == 1 ? u"" : u"fpx", empty == 2 ? u"" : u"Opener", 3),
            Capabilities()};
    row.expected.openDisplayName = empty == 2 ? u"" : u"Opener";
    row.expected.openExtensions = empty == 1 ? u"" : u"fpx";
    // The priority is taken although the open capability is dropped, unlike the 99 further down,
    // in a record that does not offer open at all.
    row.expected.priority = 3;
    rows.push_back(row);
  }
  {
    // Save can do without a display name, because the filter entry is made of the description and
    // extensions alone.
    Row row{"save with an empty display name", SaveInfo(u"Foreign", u"fsx", u""), Capabilities()};
    row.info.saveHasSetup = 1;
    row.expected.canSave = true;
    row.expected.saveHasSetup = true;
    row.expected.saveExtensions = u"fsx";
    row.expected.saveFilter = FilterPair(u"Foreign", u"fsx");
    row.expected.unusable = false;
    rows.push_back(row);
  }
  // The counterpart for save: with 0 the description is empty, with 1 the extensions. Either one
  // drops the capability, while the display name Saver is kept.
  for (int empty = 0; empty < 2; ++empty) {
    Row row{"save with an empty description or extensions",
            SaveInfo(empty == 0 ? u"" : u"Foreign", empty == 1 ? u"" : u"fsx", u"Saver"), Capabilities()};
    row.expected.saveDisplayName = u"Saver";
    row.expected.saveExtensions = empty == 1 ? u"" : u"fsx";
    rows.push_back(row);
  }
  {
    // The priority belongs to the open direction alone.
    Row row{"priority without open", SaveInfo(u"Foreign", u"fsx", u"Saver"), Capabilities()};
    // The expected priority stays at 0, so this 99 must be ignored.
    row.info.openPriority = 99;
    row.expected.canSave = true;
    row.expected.saveDisplayName = u"Saver";
    row.expected.saveExtensions = u"fsx";
    row.expected.saveFilter = FilterPair(u"Foreign", u"fsx");
    row.expected.unusable = false;
    rows.push_back(row);
  }
  {
    Row row{"any nonzero flag byte is true", WithSave(OpenInfo(u"Od", u"ox", u"On", -5), u"Sd", u"sx", u"Sn"),
            Capabilities()};
    // The four values differ on purpose: 0x80 and 0xFF would be negative as signed bytes, and
    // 0x80, 0x02 and 0x10 have the lowest bit clear. Comparing with 1, testing for greater than
    // zero or masking the lowest bit would each get some of them wrong.
    row.info.canOpen = 0x80;
    row.info.openHasSetup = 0x02;
    row.info.canSave = 0xFF;
    row.info.saveHasSetup = 0x10;
    // The values are matched by position to the fields of Capabilities: the open half, the save
    // half, then priority and unusable. A field inserted there shifts the values in lists like
    // this one.
    row.expected = Capabilities{true, true, u"On", u"ox", FilterPair(u"Od", u"ox"),
                                true, true, u"Sn", u"sx", FilterPair(u"Sd", u"sx"),
                                -5,   false};
    rows.push_back(row);
  }
  {
    // Full fields without a NUL: each ends at its 30th unit, although the
    // next field (or a flag byte) follows at once.
    Row row{"30 units without a NUL", WithSave(OpenInfo(thirty, u"xyz", thirtyNames), u"Sd", u"sx", thirtyNames),
            Capabilities()};
    // With the flag bytes nonzero, a read that runs past a full field cannot mistake a cleared
    // flag for the end of the text.
    row.info.openHasSetup = 1;
    row.info.saveHasSetup = 1;
    row.expected = Capabilities{true, true, thirtyNames, u"xyz", FilterPair(thirty, u"xyz"),
                                true, true, thirtyNames, u"sx",  FilterPair(u"Sd", u"sx"),
                                0,    false};
    rows.push_back(row);
  }
  {
    Row row{"a text ends at its first NUL", OpenInfo(u"ab", u"ext", u"Name"), Capabilities()};
    // Index 2 keeps the NUL that ends "ab", so the c and d at 3 and 4 lie behind it. A copy of the
    // whole field would carry them into the filter entry.
    row.info.openFormatDescription[3] = u'c';
    row.info.openFormatDescription[4] = u'd';
    row.expected.canOpen = true;
    row.expected.openDisplayName = u"Name";
    row.expected.openExtensions = u"ext";
    row.expected.openFilter = FilterPair(u"ab", u"ext");
    row.expected.unusable = false;
    rows.push_back(row);
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the row before left in the plug-in, so that the selector list below holds this
    // row's query alone.
    Plugin().Reset();
    ML::ProjectConverterModuleRef module = QueriedModule(row.info);
    ExpectCapabilities(*module, row.expected);
    // The plug-in got a zero-filled record, once.
    ProjectConverterInfoRec received;
    ASSERT_TRUE(Plugin().LastRecord(kSelectorGetInfo, received));
    const ProjectConverterInfoRec zero = EmptyInfo();
    // The comparison covers the whole record, any padding included, so clearing it field by field
    // might not be enough.
    EXPECT_EQ(std::memcmp(&received, &zero, sizeof received), 0);
    EXPECT_EQ(Plugin().Selectors(), std::vector<int32_t>{kSelectorGetInfo});
  }
}

TEST_F(ScriptedModuleTest, TheOpenFilterEntryIsDescriptionNulExtensionsNul) {
  const std::u16string description = u"Foreign Project Fmt";  // 19 characters
  const std::u16string extensions = u"fprjx";                 // 5 characters
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(description, extensions, u"Opener"));
  UTF16String filter = module->GetFileFilterString(kCanOpen);
  // 19 + 1 + 5 + 1 = 26: the description takes 0 to 18, a NUL 19, the extensions 20 to 24 and the
  // last NUL 25. Both NULs count towards the size, so code that treats the entry as a C string
  // would see only the description.
  ASSERT_EQ(filter.size(), 26u);
  EXPECT_EQ(filter[19], u'\0');
  EXPECT_EQ(filter[25], u'\0');
  EXPECT_EQ(filter.substr(0, 19), U(description));
  EXPECT_EQ(filter.substr(20, 5), U(extensions));
}

// A nonzero result fails the query, whether positive or negative. The module then becomes unusable
// but keeps its earlier capabilities, so CanOpen can be true while IsUnusable is true as well.
TEST_F(ScriptedModuleTest, AFailedQueryMakesTheModuleUnusableAndKeepsWhatItKnew) {
  for (int32_t result : {1, 2, -1, -2, static_cast<int32_t>(0x80000000u)}) {
    SCOPED_TRACE(result);
    Plugin().Reset();
    ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"First", u"fx", u"First name", 4));
    ASSERT_FALSE(module->IsUnusable());

    // This record differs from the first in all its texts and in the priority, and it adds save,
    // so taking any part of it would show: priority 9 instead of 4, for example.
    Plugin().SetInfo(WithSave(OpenInfo(u"Second", u"sx", u"Second name", 9), u"S", u"s", u"S"));
    Plugin().SetResult(kSelectorGetInfo, result);
    module->QueryPluginInfo();
    ExpectCapabilities(*module, Capabilities{true, false, u"First name", u"fx", FilterPair(u"First", u"fx"), false,
                                             false, u"", u"", UTF16String(), 4, true});

    // A fresh module that fails its first query stays as it was made.
    ML::ProjectConverterModuleRef fresh = BoundModule(true);
    // The failing result is still scripted, so the query at binding fails too, and the priority
    // stays at 0 rather than 9.
    ExpectCapabilities(*fresh, Capabilities());
  }
}

// Successful answers add up: a query updates the directions its record offers and leaves the
// others alone.
TEST_F(ScriptedModuleTest, AKindTheLaterAnswerLeavesOutKeepsWhatAnEarlierOneGave) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Od", u"ox", u"Opener", 6));
  Plugin().SetInfo(SaveInfo(u"Sd", u"sx", u"Saver"));
  module->QueryPluginInfo();
  // Priority 6 survives as well, since the second record has no open direction to bring a new one.
  ExpectCapabilities(*module, Capabilities{true, false, u"Opener", u"ox", FilterPair(u"Od", u"ox"), true, false,
                                           u"Saver", u"sx", FilterPair(u"Sd", u"sx"), 6, false});

  // An answer with neither kind still leaves both.
  Plugin().SetInfo(EmptyInfo());
  module->QueryPluginInfo();
  EXPECT_TRUE(module->CanOpen());
  EXPECT_TRUE(module->CanSave());
  // What counts is what the module holds, not the last record alone. The same empty record leaves
  // a fresh module unusable, as the table above shows.
  EXPECT_FALSE(module->IsUnusable());
  // One query came from the binding in QueriedModule and two from the explicit calls.
  EXPECT_EQ(Plugin().CallCount(kSelectorGetInfo), 3);
}

}  // namespace
}  // namespace moduletest
