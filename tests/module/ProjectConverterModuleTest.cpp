// The converter module against real plug-in libraries: the scripted test
// plug-in (and private copies of it) and a library without an entry point,
// loaded through the host's plug-in library object.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../plugins/Faults.h"
#include "Cv.h"
#include "Keelson/IProjectConverterFactory.h"
#include "ModuleTestSupport.h"
#include "Quor/Exceptions.h"

namespace moduletest {
namespace {

using keelson_test::ScriptedPluginControl;

// Clears the host's recorded reports on both sides of a test, so a test that expects exactly one
// crash or contract report does not count those of its neighbours.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { refhost::Reset(); }
  void TearDown() override { refhost::Reset(); }
};

// A module for the scripted plug-in, bound through a counting library
// object. The control drives the same loaded image the module calls.
class ScriptedModuleTest : public ModuleTest {
 protected:
  // The control comes up first and is reset, so the plug-in starts each test with no script and no
  // recorded calls. The library object opened afterwards has not loaded anything yet; a load
  // happens when a module asks for it, which the LoadCalls checks rely on.
  void SetUp() override {
    ModuleTest::SetUp();
    mControl.reset(new ScriptedPluginControl(ScriptedPath()));
    mControl->Reset();
    mLibrary = CountingLibrary::Open(ScriptedPath());
  }
  // A test's local modules are gone before this runs, so their closing calls still reach an image
  // that the control keeps mapped. The library object is let go before the control for the same
  // reason.
  void TearDown() override {
    mLibrary.reset();
    mControl.reset();
    ModuleTest::TearDown();
  }

  const ScriptedPluginControl& Plugin() const { return *mControl; }

  // Returns a module that holds the library once, beside the fixture's own reference, so mLibrary
  // counts 2. With inQueryNow the plug-in is asked before this returns, so its answer must be
  // scripted beforehand.
  ML::ProjectConverterModuleRef BoundModule(bool inQueryNow) {
    ML::ProjectConverterModuleRef module = MakeModule();
    module->SetPluginLibrary(AsUnknown(mLibrary.get()), inQueryNow);
    return module;
  }
  // The record is set before binding because the binding itself asks the plug-in.
  ML::ProjectConverterModuleRef QueriedModule(const ProjectConverterInfoRec& inInfo) {
    Plugin().SetInfo(inInfo);
    return BoundModule(true);
  }

  std::unique_ptr<ScriptedPluginControl> mControl;
  Quor::InterfaceRef<CountingLibrary> mLibrary;
};

// ---- identity and reference counts --------------------------------------------------

TEST_F(ModuleTest, LooksUpItsFourIdentitiesOnTheirFacesAndNothingElse) {
  ML::ProjectConverterModuleRef module = MakeModule();
  ML::ProjectConverterModule* raw = module.get();
  // The object has two interface bases at different addresses. Casting to the interface before
  // void* picks the base, so a plain pointer comparison later tells which face an answer is on.
  void* primary = static_cast<ML::IProjectConverterModule*>(raw);
  void* second = static_cast<ML::IPluginModule*>(raw);
  ASSERT_NE(primary, second);

  struct Row {
    const char* name;
    velmar::utility::Guid id;
    void* face;
  };
  // Three ids are written out as literals, so a changed constant in the module's headers fails
  // here and is not just compared with itself. The root identity is found on the second face
  // whichever face is asked, which gives the object one address for identity comparisons.
  const Row known[] = {
      {"IProjectConverterModule", ML::IProjectConverterModule::kIID, primary},
      {"ProjectConverterModule", velmar::utility::Guid("CFCD2A2F-A6CB-49CC-8A87-77D26EA8B9CD"), primary},
      {"IPluginModule", velmar::utility::Guid("93A4108C-A51F-4E6B-AECE-45FA4751BADD"), second},
      {"QuorUnknown", velmar::utility::Guid("4F9CB3F7-C5DF-4F33-B5A5-784CDF9C3FB9"), second},
  };
  // Both faces answer alike.
  Quor::QuorUnknown* faces[] = {static_cast<ML::IProjectConverterModule*>(raw), static_cast<ML::IPluginModule*>(raw)};
  for (Quor::QuorUnknown* face : faces) {
    for (const Row& row : known) {
      SCOPED_TRACE(row.name);
      // A lookup adds no reference, so nothing has to be given back in this loop.
      void* found = nullptr;
      EXPECT_EQ(face->LookupInterface(row.id, &found), 0);
      EXPECT_EQ(found, row.face);
    }
    const velmar::utility::Guid unknown[] = {ML::IPluginLibrary::kIID, ML::IProjectConverterFactory::kIID,
                                             velmar::utility::Guid(), ML::IPluginModuleFactory::kIID};
    for (const velmar::utility::Guid& id : unknown) {
      // Starts non-null, so the null check below proves that a refused request clears the output
      // and does not merely leave it alone.
      void* found = raw;
      EXPECT_EQ(face->LookupInterface(id, &found), Quor::kStatusNoSuchInterface);
      EXPECT_EQ(found, nullptr);
      found = raw;
      EXPECT_EQ(face->QueryInterface(id, &found), Quor::kStatusNoSuchInterface);
      EXPECT_EQ(found, nullptr);
    }
  }

  Quor::InterfaceRef<ML::IPluginModule> pluginModule = module->GetPluginModule();
  EXPECT_EQ(static_cast<void*>(pluginModule.get()), second);
  EXPECT_EQ(pluginModule->GetPluginType(), U(u"ProjectConverter"));
}

// Finds the module's reference count without reading it. Each row runs on a new module, then the
// known references are released one by one while the library's count tells whether the module
// still lives: 2 while it does, 1 once it has gone.
TEST_F(ScriptedModuleTest, EveryOperationLeavesTheReferenceCountsItsOwnershipRulesGive) {
  using Handed = std::vector<Quor::QuorUnknown*>;
  struct Row {
    const char* operation;
    // Runs on a module holding one reference; returns the references it
    // handed out, which the check below gives back.
    std::function<Handed(ML::ProjectConverterModule&)> run;
  };
  // The face found is the primary one for the first two ids, else the second.
  auto query = [](const velmar::utility::Guid& inIID, bool inPrimary) {
    // The pointer comes back as void* and must be cast to the very face it was found on; a cast to
    // the other one would call Release through the wrong base. For a refused id the list stays
    // empty, so the check expects the module's first reference alone.
    return [inIID, inPrimary](ML::ProjectConverterModule& ioModule) {
      void* found = nullptr;
      Handed handed;
      if (static_cast<ML::IPluginModule&>(ioModule).QueryInterface(inIID, &found) == 0) {
        if (inPrimary) {
          handed.push_back(static_cast<ML::IProjectConverterModule*>(found));
        } else {
          handed.push_back(static_cast<ML::IPluginModule*>(found));
        }
      }
      return handed;
    };
  };
  // Shared by two rows whose order matters: WriteProperties fills the key and ReadProperties then
  // reads what was stored.
  Quor::RegistryKey storedKey;
  const Row rows[] = {
      {"LookupInterface",
       [](ML::ProjectConverterModule& ioModule) {
         void* found = nullptr;
         // Both results are dropped on purpose. Had a lookup added a reference, the last Release
         // below would leave the module alive and the library's count at 2.
         ioModule.LookupInterface(ML::IPluginModule::kIID, &found);
         ioModule.LookupInterface(ML::IProjectConverterModule::kIID, &found);
         return Handed();
       }},
      {"QueryInterface IProjectConverterModule", query(ML::IProjectConverterModule::kIID, true)},
      {"QueryInterface ProjectConverterModule", query(ML::ProjectConverterModule::kIID, true)},
      {"QueryInterface IPluginModule", query(ML::IPluginModule::kIID, false)},
      {"QueryInterface QuorUnknown", query(Quor::QuorUnknown::kIID, false)},
      {"QueryInterface unknown id", query(ML::IPluginLibrary::kIID, false)},
      {"GetPluginModule",
       [](ML::ProjectConverterModule& ioModule) { return Handed{ioModule.GetPluginModule().detach()}; }},
      {"conversion to IPluginModule",
       [](ML::ProjectConverterModule& ioModule) {
         // Whatever the temporary holds is released by the end of this statement, so exactly one
         // reference is left to hand out.
         Quor::InterfaceRef<ML::IPluginModule> converted(ML::ProjectConverterModuleRef::Share(&ioModule));
         return Handed{converted.detach()};
       }},
      {"QueryPluginInfo",
       [](ML::ProjectConverterModule& ioModule) {
         ioModule.QueryPluginInfo();
         return Handed();
       }},
      {"CallEntryPoint",
       [](ML::ProjectConverterModule& ioModule) {
         ioModule.CallEntryPoint(kSelectorOpenSetup, nullptr);
         return Handed();
       }},
      {"WriteProperties",
       [&storedKey](ML::ProjectConverterModule& ioModule) {
         bool written = false;
         ioModule.WriteProperties(storedKey, written);
         return Handed();
       }},
      {"ReadProperties",
       [&storedKey](ML::ProjectConverterModule& ioModule) {
         ioModule.ReadProperties(storedKey);
         return Handed();
       }},
      {"SetSetupData and GetSetupData",
       [](ML::ProjectConverterModule& ioModule) {
         // SetSetupData disposes of a block that is not empty, so the row must not free it. The
         // copy returned by GetSetupData is dropped at once and must not keep the module alive.
         void* block = CvNewPtr(4);
         std::memset(block, 7, 4);
         ioModule.SetSetupData(block);
         ioModule.GetSetupData();
         return Handed();
       }},
      {"SetPluginLibrary again with the same library", nullptr},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.operation);
    Plugin().Reset();
    Plugin().SetInfo(OpenInfo(u"Desc", u"ext", u"Name"));
    // detach takes the single reference out of its holder, so that the Release calls below are all
    // that can end the module.
    ML::ProjectConverterModule* module = BoundModule(true).detach();
    ASSERT_EQ(mLibrary->References(), 2);

    Handed handed;
    if (row.run) {
      handed = row.run(*module);
    } else {
      // An empty function marks this row. The library is bound a second time and asked again; the
      // new reference must be matched by letting go of the old one, or the count would be 3.
      module->SetPluginLibrary(AsUnknown(mLibrary.get()), true);
    }
    // The module holds its library once, and no load handle is left over.
    EXPECT_EQ(mLibrary->References(), 2);

    // Exactly 1 + handed.size() references: the module outlives all but the
    // last of them and goes with the last, letting go of its library.
    handed.push_back(static_cast<ML::IProjectConverterModule*>(module));
    // A row that handed out one reference has two entries here: the first Release must leave the
    // library at 2 and the second brings it to 1. A row that handed out none skips the loop.
    for (size_t i = 0; i + 1 < handed.size(); ++i) {
      handed[i]->Release();
      // Stops the test at once, since another Release would go to a destroyed object.
      ASSERT_EQ(mLibrary->References(), 2) << "module went after " << i + 1 << " of " << handed.size();
    }
    handed.back()->Release();
    EXPECT_EQ(mLibrary->References(), 1);
    // Some rows ask the plug-in twice, yet the module's end calls it once.
    EXPECT_EQ(Plugin().CallCount(kSelectorShutdown), 1);
  }
}

// An object that is not a plug-in library, counting its references.
class NotALibrary final : public Quor::QuorUnknown {
 public:
  // The starting reference stands for the test's own hold on this stack object. Release only
  // counts and never deletes, so the number can still be read after the module has let go.
  int32_t references = 1;
  void AddRef() override { ++references; }
  void Release() override { --references; }  // owned by the test
  int32_t QueryInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    int32_t status = LookupInterface(inIID, outInterface);
    // Only a successful query adds a reference; counting a refused one would look like a leak in
    // the module.
    if (status >= 0) AddRef();
    return status;
  }
  int32_t LookupInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    if (inIID == Quor::QuorUnknown::kIID) {
      *outInterface = this;
      return 0;
    }
    *outInterface = nullptr;
    return Quor::kStatusNoSuchInterface;
  }
};

TEST_F(ScriptedModuleTest, SetPluginLibraryReplacesTheLibraryAndHandsBackTheCallersReference) {
  ML::ProjectConverterModuleRef module = BoundModule(false);
  EXPECT_EQ(mLibrary->References(), 2);
  // Binding without a query neither loads the library nor calls the plug-in.
  EXPECT_EQ(mLibrary->LoadCalls(), 0);
  EXPECT_TRUE(Plugin().Selectors().empty());

  // Another library replaces the first, which is let go.
  Quor::InterfaceRef<CountingLibrary> other = CountingLibrary::Open(ScriptedPath());
  module->SetPluginLibrary(AsUnknown(other.get()), false);
  // The first library is down to the fixture's reference, while the new one counts the test's and
  // the module's. The reference passed in the call has already been given back.
  EXPECT_EQ(mLibrary->References(), 1);
  EXPECT_EQ(other->References(), 2);

  // Something that is not a library: the conversion gives null, the module
  // holds no library, and the object gets its reference back.
  NotALibrary notALibrary;
  module->SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown>::Share(&notALibrary), false);
  // Share raised the count to 2 for the call. Back at 1 means that neither the argument nor the
  // failed conversion kept anything.
  EXPECT_EQ(notALibrary.references, 1);
  EXPECT_EQ(other->References(), 1);
  // With no library held and no entry point found before, asking raises instead of going back to
  // the library bound earlier.
  EXPECT_THROW(module->QueryPluginInfo(), Quor::NullInterfaceException);
  EXPECT_TRUE(Plugin().Selectors().empty());
}

TEST_F(ScriptedModuleTest, RebindingWithoutAQueryKeepsTheEntryPointResolvedBefore) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Desc", u"ext", u"Name"));
  // The scripted image stays mapped through the control, so the kept entry
  // point is still callable after its library object is let go.
  Quor::InterfaceRef<CountingLibrary> noEntry = CountingLibrary::Open(NoEntryPath());
  module->SetPluginLibrary(AsUnknown(noEntry.get()), false);
  // The library now bound has no entry point, so a result of 5 can only come through the one
  // resolved from the first library. The load count of 0 below shows that the call did not consult
  // the new library at all.
  Plugin().SetResult(kSelectorOpenSetup, 5);
  EXPECT_EQ(module->CallEntryPoint(kSelectorOpenSetup, nullptr), 5);
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorOpenSetup}));
  EXPECT_EQ(noEntry->LoadCalls(), 0);
}

// ---- what a module answers --------------------------------------------------------

TEST_F(ModuleTest, AFreshModuleKnowsNothingAndIsUnusable) {
  // Nothing is bound or read here, so these are the values a module is made with. It counts as
  // unusable because it has neither capability, not because something failed: the error text is
  // empty.
  ML::ProjectConverterModuleRef module = MakeModule();
  EXPECT_FALSE(module->CanOpen());
  EXPECT_FALSE(module->CanSave());
  EXPECT_FALSE(module->OpenHasSetup());
  EXPECT_FALSE(module->SaveHasSetup());
  EXPECT_EQ(module->GetPriority(), 0);
  EXPECT_TRUE(module->IsUnusable());
  EXPECT_TRUE(module->GetErrorString().empty());
  EXPECT_FALSE(module->GetSetupData().HasData());
  // Both are accepted kinds, so these questions file no contract report even though there is
  // nothing to answer.
  for (int32_t kind : {kCanOpen, kCanSave}) {
    EXPECT_TRUE(module->GetDisplayName(kind).empty());
    EXPECT_TRUE(module->GetFileFilterString(kind).empty());
    EXPECT_TRUE(module->GetSupportedExtensions(kind).empty());
  }
  EXPECT_TRUE(refhost::ContractReports().empty());
}

TEST_F(ScriptedModuleTest, AKindOtherThanOpenOrSaveIsReportedAndGivesAnEmptyString) {
  // Both directions are filled, so an empty answer below can only be due to the kind that was
  // asked for.
  ML::ProjectConverterModuleRef module =
      QueriedModule(WithSave(OpenInfo(u"Open desc", u"oxt", u"Opener"), u"Save desc", u"sxt", u"Saver"));
  using Query = UTF16String (ML::ProjectConverterModule::*)(int32_t);
  struct Row {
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
      // Clears the reports before each call, so exactly one report must come from this kind and
      // this function.
      refhost::Reset();
      EXPECT_TRUE(((*module).*row.query)(kind).empty());
      std::vector<refhost::ContractReport> reports = refhost::ContractReports();
      ASSERT_EQ(reports.size(), 1u);
      // The reported expression is the text of the module's own condition, so rewording that
      // condition or renaming its parameter also changes what is expected here.
      EXPECT_EQ(reports[0].expression, "inConverterType == kCanOpen || inConverterType == kCanSave");
      EXPECT_EQ(reports[0].functionName, row.functionName);
      // Only the file name is compared, because the directory part depends on where the module was
      // built.
      EXPECT_EQ(std::filesystem::path(reports[0].sourceFile).filename().string(), "ProjectConverterModule.cpp");
    }
    refhost::Reset();
    EXPECT_FALSE(((*module).*row.query)(kCanOpen).empty());
    EXPECT_FALSE(((*module).*row.query)(kCanSave).empty());
    EXPECT_TRUE(refhost::ContractReports().empty());
  }
  // Nothing changed.
  EXPECT_EQ(module->GetDisplayName(kCanOpen), U(u"Opener"));
  EXPECT_EQ(module->GetDisplayName(kCanSave), U(u"Saver"));
}

// What a module holds, for comparing with what a capability record should
// give.
struct Capabilities {
  // The defaults describe a fresh module, so a row sets only what its record should change. Some
  // rows fill this struct by position, open fields, save fields, priority, unusable, so the member
  // order has to stay.
  bool canOpen = false;
  bool openHasSetup = false;
  std::u16string openDisplayName;
  std::u16string openExtensions;
  UTF16String openFilter;
  bool canSave = false;
  bool saveHasSetup = false;
  std::u16string saveDisplayName;
  std::u16string saveExtensions;
  UTF16String saveFilter;
  int32_t priority = 0;
  bool unusable = true;
};

// Asks for both directions in one go and reports each mismatch without stopping. Since the kinds
// passed are accepted ones, the check itself adds no contract report.
void ExpectCapabilities(ML::ProjectConverterModule& inModule, const Capabilities& inExpected) {
  EXPECT_EQ(inModule.CanOpen(), inExpected.canOpen);
  EXPECT_EQ(inModule.OpenHasSetup(), inExpected.openHasSetup);
  EXPECT_EQ(inModule.GetDisplayName(kCanOpen), U(inExpected.openDisplayName));
  EXPECT_EQ(inModule.GetSupportedExtensions(kCanOpen), U(inExpected.openExtensions));
  EXPECT_EQ(inModule.GetFileFilterString(kCanOpen), inExpected.openFilter);
  EXPECT_EQ(inModule.CanSave(), inExpected.canSave);
  EXPECT_EQ(inModule.SaveHasSetup(), inExpected.saveHasSetup);
  EXPECT_EQ(inModule.GetDisplayName(kCanSave), U(inExpected.saveDisplayName));
  EXPECT_EQ(inModule.GetSupportedExtensions(kCanSave), U(inExpected.saveExtensions));
  EXPECT_EQ(inModule.GetFileFilterString(kCanSave), inExpected.saveFilter);
  EXPECT_EQ(inModule.GetPriority(), inExpected.priority);
  EXPECT_EQ(inModule.IsUnusable(), inExpected.unusable);
}

TEST_F(ScriptedModuleTest, AQueryTakesTheCapabilityRecordByItsRules) {
  // Exactly 30 units, which fills a text field completely and leaves no room for a terminating
  // NUL.
  const std::u16string thirty(30, u'D');
  const std::u16string thirtyNames(30, u'N');
  struct Row {
    const char* name;
    ProjectConverterInfoRec info;
    Capabilities expected;
  };
  std::vector<Row> rows;
  // The query succeeds here, yet the module stays unusable because the record offers neither
  // direction.
  rows.push_back({"left all zero", EmptyInfo(), Capabilities()});
  {
    // The filter is made from the description, not the display name: "Foreign", NUL, "fpx", NUL is
    // 7 + 1 + 3 + 1 = 12 units. "Opener" is kept apart for GetDisplayName.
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
  for (int empty = 0; empty < 3; ++empty) {
    // Any empty open text drops the open capability; the texts are still
    // taken, but no filter entry is made.
    Row row{"open with an empty text",
            OpenInfo(empty == 0 ? u"" : u"Foreign", empty == 1 ? u"" : u"fpx", empty == 2 ? u"" : u"Opener", 3),
            Capabilities()};
    // Round 0 blanks the description, which shows only in the dropped capability and the missing
    // filter; round 1 blanks the extensions and round 2 the display name. The priority of 3 is
    // taken in all three rounds although canOpen ends up false.
    row.expected.openDisplayName = empty == 2 ? u"" : u"Opener";
    row.expected.openExtensions = empty == 1 ? u"" : u"fpx";
    row.expected.priority = 3;
    rows.push_back(row);
  }
  {
    // Saving does not need a display name, unlike opening: description and extensions are enough
    // for the capability and its filter.
    Row row{"save with an empty display name", SaveInfo(u"Foreign", u"fsx", u""), Capabilities()};
    row.info.saveHasSetup = 1;
    row.expected.canSave = true;
    row.expected.saveHasSetup = true;
    row.expected.saveExtensions = u"fsx";
    row.expected.saveFilter = FilterPair(u"Foreign", u"fsx");
    row.expected.unusable = false;
    rows.push_back(row);
  }
  // These are the two texts saving does need. Without either one the capability and the filter are
  // dropped, but the texts that were given are still stored.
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
    // Set although canOpen is 0, so the expected priority stays at its default of 0.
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
    // Four different nonzero values, two of them with the top bit set, so a comparison with 1 or a
    // test of the lowest bit would fail.
    row.info.canOpen = 0x80;
    row.info.openHasSetup = 0x02;
    row.info.canSave = 0xFF;
    row.info.saveHasSetup = 0x10;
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
    // With the flags set, a reader that ran past a full field would pick up nonzero bytes and give
    // a longer text.
    row.info.openHasSetup = 1;
    row.info.saveHasSetup = 1;
    row.expected = Capabilities{true, true, thirtyNames, u"xyz", FilterPair(thirty, u"xyz"),
                                true, true, thirtyNames, u"sx",  FilterPair(u"Sd", u"sx"),
                                0,    false};
    rows.push_back(row);
  }
  {
    Row row{"a text ends at its first NUL", OpenInfo(u"ab", u"ext", u"Name"), Capabilities()};
    // "ab" takes units 0 and 1 and the NUL is unit 2, so these two letters lie behind the end.
    // They must show up in neither the description nor the filter.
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
    // Forgets the previous row's script and calls, including the closing call its module made when
    // it went, so the selector list below holds this row's query alone.
    Plugin().Reset();
    ML::ProjectConverterModuleRef module = QueriedModule(row.info);
    ExpectCapabilities(*module, row.expected);
    // The plug-in got a zero-filled record, once.
    ProjectConverterInfoRec received;
    // The control's copy shows the record as it arrived, before the scripted answer was written
    // into it. That is why it can be all zero while the module has taken the row's values.
    ASSERT_TRUE(Plugin().LastRecord(kSelectorGetInfo, received));
    const ProjectConverterInfoRec zero = EmptyInfo();
    EXPECT_EQ(std::memcmp(&received, &zero, sizeof received), 0);
    EXPECT_EQ(Plugin().Selectors(), std::vector<int32_t>{kSelectorGetInfo});
  }
}

TEST_F(ScriptedModuleTest, TheOpenFilterEntryIsDescriptionNulExtensionsNul) {
  const std::u16string description = u"Foreign Project Fmt";  // 19 characters
  const std::u16string extensions = u"fprjx";                 // 5 characters
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(description, extensions, u"Opener"));
  UTF16String filter = module->GetFileFilterString(kCanOpen);
  // 19 + 1 + 5 + 1 = 26: the two NULs sit at 19 and 25, and the extensions begin at 20. The last
  // NUL belongs to the string and is counted in its size.
  ASSERT_EQ(filter.size(), 26u);
  EXPECT_EQ(filter[19], u'\0');
  EXPECT_EQ(filter[25], u'\0');
  EXPECT_EQ(filter.substr(0, 19), U(description));
  EXPECT_EQ(filter.substr(20, 5), U(extensions));
}

TEST_F(ScriptedModuleTest, AFailedQueryMakesTheModuleUnusableAndKeepsWhatItKnew) {
  // Positive and negative results, down to the smallest 32-bit value, all count as failure; a
  // check for negative values alone would miss 1 and 2.
  for (int32_t result : {1, 2, -1, -2, static_cast<int32_t>(0x80000000u)}) {
    SCOPED_TRACE(result);
    Plugin().Reset();
    ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"First", u"fx", u"First name", 4));
    ASSERT_FALSE(module->IsUnusable());

    // This record differs from the first in every text and in the priority and adds saving, so
    // anything taken from the failed query would show.
    Plugin().SetInfo(WithSave(OpenInfo(u"Second", u"sx", u"Second name", 9), u"S", u"s", u"S"));
    Plugin().SetResult(kSelectorGetInfo, result);
    module->QueryPluginInfo();
    // Only the last value changes. The priority stays 4 and not 9, and the module still says it
    // can open although it is now unusable.
    ExpectCapabilities(*module, Capabilities{true, false, u"First name", u"fx", FilterPair(u"First", u"fx"), false,
                                             false, u"", u"", UTF16String(), 4, true});

    // A fresh module that fails its first query stays as it was made.
    ML::ProjectConverterModuleRef fresh = BoundModule(true);
    ExpectCapabilities(*fresh, Capabilities());
  }
}

TEST_F(ScriptedModuleTest, AKindTheLaterAnswerLeavesOutKeepsWhatAnEarlierOneGave) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Od", u"ox", u"Opener", 6));
  // This answer leaves opening out altogether. Answers add up: the open values and the priority of
  // 6 come from the first, the save values from the second.
  Plugin().SetInfo(SaveInfo(u"Sd", u"sx", u"Saver"));
  module->QueryPluginInfo();
  ExpectCapabilities(*module, Capabilities{true, false, u"Opener", u"ox", FilterPair(u"Od", u"ox"), true, false,
                                           u"Saver", u"sx", FilterPair(u"Sd", u"sx"), 6, false});

  // An answer with neither kind still leaves both.
  Plugin().SetInfo(EmptyInfo());
  // The same all-zero answer leaves a fresh module unusable. Here the capabilities taken earlier
  // remain, so the module stays usable.
  module->QueryPluginInfo();
  EXPECT_TRUE(module->CanOpen());
  EXPECT_TRUE(module->CanSave());
  EXPECT_FALSE(module->IsUnusable());
  // One query by the binding and two made here.
  EXPECT_EQ(Plugin().CallCount(kSelectorGetInfo), 3);
}

// ---- faults ---------------------------------------------------------------------------

TEST_F(ScriptedModuleTest, AFaultInTheFirstQueryIsOneCrashReportWithNoNameAndLeavesTheModuleUnusable) {
  Plugin().SetInfo(OpenInfo(u"Od", u"ox", u"Opener"));
  // The fault is set before binding, since the binding makes the query.
  Plugin().SetFault(kSelectorGetInfo, kFaultNullWrite, kScriptedFaultBeforeReturn);
  ML::ProjectConverterModuleRef module = BoundModule(true);

  std::vector<refhost::CrashReport> reports = refhost::CrashReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].pluginType, "ProjectConverter");
  // A report takes its name from what the module already knows, and before the first successful
  // query that is nothing. The plug-in type is given all the same.
  EXPECT_TRUE(reports[0].pluginName.empty());
  // An answer was scripted, but nothing is taken from a call that faulted.
  ExpectCapabilities(*module, Capabilities());

  // Still bound to the same entry point: the next call reaches the plug-in
  // again, without another query.
  Plugin().SetFault(kSelectorGetInfo, kFaultNone, kScriptedFaultOnEntry);
  Plugin().SetResult(kSelectorSave, 3);
  EXPECT_EQ(module->CallEntryPoint(kSelectorSave, nullptr), 3);
  // The faulted query still counts as a call. It is not repeated before the save call, because the
  // entry point was resolved before the fault.
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorSave}));
  EXPECT_EQ(refhost::CrashReports().size(), 1u);
}

TEST_F(ScriptedModuleTest, ACrashIsReportedUnderTheOpenNameIfItCanOpenElseTheSaveName) {
  // Builds a stored key for the wanted directions. The details of a direction are written only
  // when its flag is 1; with a flag of 0 the read needs none of them.
  auto cached = [](bool inOpen, bool inSave) {
    Quor::RegistryKey key;
    std::vector<StoredValue> values{Number("CanOpen", inOpen)};
    if (inOpen) {
      values.insert(values.end(),
                    {Number("OpenHasSetup", 0), Text("OpenFormatDescription", U(u"Od")),
                     Text("OpenSupportedExtensions", U(u"ox")), Text("OpenDisplayName", U(u"Cached open")),
                     Number("OpenPriority", 0), Text("OpenFileFilterString", FilterPair(u"Od", u"ox"))});
    }
    values.push_back(Number("CanSave", inSave));
    if (inSave) {
      values.insert(values.end(),
                    {Number("SaveHasSetup", 0), Text("SaveFormatDescription", U(u"Sd")),
                     Text("SaveSupportedExtensions", U(u"sx")), Text("SaveDisplayName", U(u"Cached save")),
                     Text("SaveFileFilterString", FilterPair(u"Sd", u"sx"))});
    }
    Store(key, values);
    return key;
  };
  struct Row {
    const char* name;
    // Fills the module; then the plug-in faults in the given selector.
    std::function<void(ML::ProjectConverterModule&)> fill;
    int32_t faultingSelector;
    std::u16string expectedName;
  };
  const Row rows[] = {
      {"read from the cache with open and save, faulting in its first query",
       [&](ML::ProjectConverterModule& ioModule) {
         // The cache gives the module a display name before the plug-in has ever been asked, so
         // even a fault in its first query can be reported under a name.
         Quor::RegistryKey key = cached(true, true);
         ioModule.ReadProperties(key);
       },
       kSelectorGetInfo, u"Cached open"},
      {"read from the cache with save only, faulting in its first query",
       [&](ML::ProjectConverterModule& ioModule) {
         Quor::RegistryKey key = cached(false, true);
         ioModule.ReadProperties(key);
       },
       kSelectorGetInfo, u"Cached save"},
      {"asked, save only with an empty display name",
       [&](ML::ProjectConverterModule& ioModule) {
         // The save name is the one to use here, but it is empty. The report then has an empty
         // name and does not fall back on the description.
         Plugin().SetInfo(SaveInfo(u"Sd", u"sx", u""));
         ioModule.QueryPluginInfo();
       },
       kSelectorSave, u""},
      {"asked, open and save",
       [&](ML::ProjectConverterModule& ioModule) {
         Plugin().SetInfo(WithSave(OpenInfo(u"Od", u"ox", u"Opener"), u"Sd", u"sx", u"Saver"));
         ioModule.QueryPluginInfo();
       },
       kSelectorOpen, u"Opener"},
      {"asked, save only, faulting at its end",
       [&](ML::ProjectConverterModule& ioModule) {
         Plugin().SetInfo(SaveInfo(u"Sd", u"sx", u"Saver"));
         ioModule.QueryPluginInfo();
       },
       kSelectorShutdown, u"Saver"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Plugin().Reset();
    refhost::Reset();
    ML::ProjectConverterModuleRef module = BoundModule(false);
    row.fill(*module);
    // Set only after the module is filled, because some rows fill it by asking the plug-in and
    // need that query to succeed.
    Plugin().SetFault(row.faultingSelector, kFaultNullWrite);
    if (row.faultingSelector == kSelectorGetInfo) {
      module->QueryPluginInfo();
    } else if (row.faultingSelector == kSelectorShutdown) {
      // Letting go of the only reference ends the module, which makes the closing call that
      // faults.
      module.reset();
    } else {
      // A call that faults gives -1, the same number a plug-in may return itself; only the crash
      // report tells the two apart.
      EXPECT_EQ(module->CallEntryPoint(row.faultingSelector, nullptr), -1);
    }
    std::vector<refhost::CrashReport> reports = refhost::CrashReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].pluginType, "ProjectConverter");
    EXPECT_EQ(reports[0].pluginName, U(row.expectedName));
  }
}

// ---- calling the plug-in ----------------------------------------------------------------

TEST_F(ScriptedModuleTest, CallEntryPointHandsOverSelectorAndRecordAndGivesBackTheResult) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Od", u"ox", u"Opener"));
  const std::u16string path = u"/projects/a.fpx";
  for (int32_t result : {0, 1, 2, -1, -7}) {
    SCOPED_TRACE(result);
    ProjectConverterSetupRec record;
    std::memset(&record, 0, sizeof record);
    // The record carries only a pointer into the local string, so the string has to outlive the
    // call. The cast changes the name of the 16-bit character type, not the data.
    record.filePath = reinterpret_cast<const ProjectConverterChar16*>(path.c_str());
    record.languageID = 1031;
    Plugin().SetResult(kSelectorOpenSetup, result);
    EXPECT_EQ(module->CallEntryPoint(kSelectorOpenSetup, &record), result);
    ProjectConverterSetupRec received;
    ASSERT_TRUE(Plugin().LastRecord(kSelectorOpenSetup, received));
    EXPECT_EQ(received.languageID, 1031);
    // Compares the text the plug-in saw, not just the pointer in the record.
    EXPECT_EQ(Plugin().LastFilePath(kSelectorOpenSetup), path);
  }
  // Five calls need no query beyond the one made by the binding. A result of -1 from the plug-in
  // is passed on as it is and files no crash report.
  EXPECT_EQ(Plugin().CallCount(kSelectorGetInfo), 1);
  EXPECT_EQ(Plugin().CallCount(kSelectorOpenSetup), 5);
  EXPECT_TRUE(refhost::CrashReports().empty());
}

TEST_F(ScriptedModuleTest, TheFirstCallOfAnUnaskedModuleQueriesOnceAndKeepsTheEntryPoint) {
  Plugin().SetInfo(OpenInfo(u"Od", u"ox", u"Opener"));
  ML::ProjectConverterModuleRef module = BoundModule(false);
  // The module was bound without a query, so this call first resolves the entry point and asks for
  // the record, then makes the requested call. The second call goes straight through, which leaves
  // three selectors and one load in all.
  EXPECT_EQ(module->CallEntryPoint(kSelectorOpen, nullptr), 0);
  EXPECT_EQ(module->CallEntryPoint(kSelectorOpen, nullptr), 0);
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorOpen, kSelectorOpen}));
  EXPECT_EQ(mLibrary->LoadCalls(), 1);
  // The name is looked up once and must match the plug-in's exported symbol exactly.
  EXPECT_EQ(mLibrary->EntryPointNames(), std::vector<UTF16String>{U(u"xProjectConverterEntry")});
  EXPECT_TRUE(module->CanOpen());
}

TEST_F(ScriptedModuleTest, ALibraryThatNoLongerLoadsKeepsTheEntryPointFoundBefore) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Od", u"ox", u"Opener"));
  // From here on the library refuses to load, but the entry point found by the binding is still
  // held and its image stays mapped through the control.
  mLibrary->SetLoadFails(true);
  Plugin().SetInfo(SaveInfo(u"Sd", u"sx", u"Saver"));
  module->QueryPluginInfo();
  EXPECT_EQ(mLibrary->LoadCalls(), 2);
  // The second load fails before the entry point is asked for, so the name has been looked up only
  // once. The query still reaches the plug-in through the kept pointer, and its new save values
  // are taken.
  EXPECT_EQ(mLibrary->EntryPointNames().size(), 1u);
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorGetInfo}));
  EXPECT_TRUE(module->CanSave());
  EXPECT_EQ(module->CallEntryPoint(kSelectorSave, nullptr), 0);
  EXPECT_EQ(Plugin().CallCount(kSelectorSave), 1);
}

TEST_F(ModuleTest, WithoutAnEntryPointEveryCallGivesMinusOneAndChangesNothing) {
  struct Row {
    const char* name;
    UTF16String path;
    // Tells how far each attempt gets: a library that loads is asked for the entry point, one that
    // does not load never is.
    bool asksForTheEntryPoint;
  };
  const Row rows[] = {
      {"library without the entry point", NoEntryPath(), true},
      {"library that cannot be loaded", refhost::FromUTF8(std::string(SCRIPTED_PLUGIN_PATH) + ".missing"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Quor::InterfaceRef<CountingLibrary> library = CountingLibrary::Open(row.path);
    ML::ProjectConverterModuleRef module = MakeModule();
    module->SetPluginLibrary(AsUnknown(library.get()), true);
    EXPECT_TRUE(module->IsUnusable());

    // What the cache gave stays.
    Quor::RegistryKey key;
    // Stored values make the module usable although its plug-in cannot be reached, which lets the
    // checks below show that failed calls do not disturb them.
    Store(key, {Number("CanOpen", 0), Number("CanSave", 1), Number("SaveHasSetup", 1),
                Text("SaveFormatDescription", U(u"Sd")), Text("SaveSupportedExtensions", U(u"sx")),
                Text("SaveDisplayName", U(u"Saver")), Text("SaveFileFilterString", FilterPair(u"Sd", u"sx"))});
    ASSERT_EQ(module->ReadProperties(key), kStatusPropertiesRead);

    EXPECT_EQ(module->CallEntryPoint(kSelectorSave, nullptr), -1);
    EXPECT_EQ(module->CallEntryPoint(kSelectorSave, nullptr), -1);
    // One attempt by the binding and one by each of the two calls. A failure is not remembered, so
    // each later call tries again.
    EXPECT_EQ(library->LoadCalls(), 3);
    EXPECT_EQ(library->EntryPointNames().size(), row.asksForTheEntryPoint ? 3u : 0u);
    // Three failed attempts leave no reference behind: the test holds one and the module the
    // other.
    EXPECT_EQ(library->References(), 2);
    ExpectCapabilities(*module, Capabilities{false, false, u"", u"", UTF16String(), true, true, u"Saver", u"sx",
                                             FilterPair(u"Sd", u"sx"), 0, false});
    EXPECT_TRUE(refhost::CrashReports().empty());
  }
}

TEST_F(ModuleTest, WithoutALibraryAskingThePlugInRaisesNullInterface) {
  ML::ProjectConverterModuleRef module = MakeModule();
  EXPECT_THROW(module->QueryPluginInfo(), Quor::NullInterfaceException);
  EXPECT_THROW(module->CallEntryPoint(kSelectorOpen, nullptr), Quor::NullInterfaceException);
  // A null library raises here because the query is asked for at once; with false, as for the
  // object that is not a library, binding to nothing passes quietly and the next query raises.
  EXPECT_THROW(module->SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown>(), true), Quor::NullInterfaceException);
  ExpectCapabilities(*module, Capabilities());
}

TEST_F(ModuleTest, AModuleReadFromTheCacheAnswersWithoutLoadingItsLibrary) {
  // A private copy has a path no other test uses, so the check that it is not mapped cannot be
  // upset by the shared plug-in file already being loaded.
  PluginCopy copy(SCRIPTED_PLUGIN_PATH, "cached-converter");
  // The raw pointer is kept to ask the object whether it has loaded. It stays valid as long as the
  // counting wrapper holds that object.
  refhost::PluginLibrary* real = new refhost::PluginLibrary(copy.WidePath());
  Quor::InterfaceRef<CountingLibrary> library = CountingLibrary::Wrap(ML::IPluginLibraryRef::Adopt(real));
  ML::ProjectConverterModuleRef module = MakeModule();
  module->SetPluginLibrary(AsUnknown(library.get()), false);

  Quor::RegistryKey key;
  Store(key,
        {Number("CanOpen", 1), Number("OpenHasSetup", 1), Text("OpenFormatDescription", U(u"Od")),
         Text("OpenSupportedExtensions", U(u"ox")), Text("OpenDisplayName", U(u"Cached")), Number("OpenPriority", 12),
         Text("OpenFileFilterString", FilterPair(u"Od", u"ox")), Number("CanSave", 0)});
  ASSERT_EQ(module->ReadProperties(key), kStatusPropertiesRead);
  ExpectCapabilities(*module, Capabilities{true, true, u"Cached", u"ox", FilterPair(u"Od", u"ox"), false, false, u"",
                                           u"", UTF16String(), 12, false});
  // Three views of the same fact: the module asked for no load, the library object has made none,
  // and the process has no such image.
  EXPECT_EQ(library->LoadCalls(), 0);
  EXPECT_FALSE(real->IsLoaded());
  EXPECT_FALSE(IsLibraryMapped(copy.Path()));

  // Only now is the image loaded, by the control, to script the answer.
  ScriptedPluginControl control(copy.WidePath());
  control.Reset();
  control.SetInfo(SaveInfo(u"Fresh sd", u"fsx", u"Fresh saver"));
  control.SetResult(kSelectorOpen, 0);
  // The control's handle maps the file into the process but is separate from the library object,
  // which still counts as not loaded.
  EXPECT_FALSE(real->IsLoaded());

  // The first call loads the module's library and asks the plug-in first.
  EXPECT_EQ(module->CallEntryPoint(kSelectorOpen, nullptr), 0);
  EXPECT_TRUE(real->IsLoaded());
  EXPECT_EQ(control.Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorOpen}));
  // The plug-in's answer offers saving only. It is added to the cached values: opening, its texts
  // and the priority of 12 stay, and saving comes from the fresh record.
  ExpectCapabilities(*module, Capabilities{true, true, u"Cached", u"ox", FilterPair(u"Od", u"ox"), true, false,
                                           u"Fresh saver", u"fsx", FilterPair(u"Fresh sd", u"fsx"), 12, false});
  // Ended by hand because the control is declared later and would be destroyed first, leaving
  // nothing to read the closing call from.
  module.reset();
  EXPECT_EQ(control.Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorOpen, kSelectorShutdown}));
}

TEST_F(ModuleTest, CopiesOfThePlugInUnderOtherNamesAreSeparatePlugIns) {
  PluginCopy first(SCRIPTED_PLUGIN_PATH, "first-converter");
  PluginCopy second(SCRIPTED_PLUGIN_PATH, "second-converter");
  // The order of declaration matters here: modules are destroyed before the controls and the
  // controls before the copied files, so each closing call still finds its image.
  ScriptedPluginControl firstControl(first.WidePath());
  ScriptedPluginControl secondControl(second.WidePath());
  firstControl.Reset();
  secondControl.Reset();
  firstControl.SetInfo(OpenInfo(u"Fd", u"fx", u"First"));
  secondControl.SetInfo(SaveInfo(u"Sd", u"sx", u"Second"));

  ML::ProjectConverterModuleRef firstModule = MakeModule();
  // The opened library's own holder is a temporary that goes at the end of this statement. From
  // then on the module's reference keeps the library object alive.
  firstModule->SetPluginLibrary(AsUnknown(refhost::OpenPluginLibrary(first.WidePath()).get()), true);
  ML::ProjectConverterModuleRef secondModule = MakeModule();
  secondModule->SetPluginLibrary(AsUnknown(refhost::OpenPluginLibrary(second.WidePath()).get()), true);
  secondModule->CallEntryPoint(kSelectorSave, nullptr);

  EXPECT_EQ(firstModule->GetDisplayName(kCanOpen), U(u"First"));
  EXPECT_FALSE(firstModule->CanSave());
  EXPECT_EQ(secondModule->GetDisplayName(kCanSave), U(u"Second"));
  EXPECT_FALSE(secondModule->CanOpen());
  // Each copy is loaded as its own image with its own script and call list, so the save call made
  // through the second module does not appear here.
  EXPECT_EQ(firstControl.Selectors(), std::vector<int32_t>{kSelectorGetInfo});
  EXPECT_EQ(secondControl.Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorSave}));
}

// ---- the module's end --------------------------------------------------------------------

TEST_F(ScriptedModuleTest, AModuleThatNeverResolvedItsEntryPointEndsWithoutCallingThePlugIn) {
  struct Row {
    const char* name;
    std::function<void(ML::ProjectConverterModule&)> use;
  };
  const Row rows[] = {
      {"bound only", [](ML::ProjectConverterModule&) {}},
      {"read from the cache",
       [](ML::ProjectConverterModule& ioModule) {
         Quor::RegistryKey key;
         // A flag of 0 for both directions is a complete answer, so this read needs no other
         // values and never touches the library.
         Store(key, {Number("CanOpen", 0), Number("CanSave", 0)});
         ioModule.ReadProperties(key);
       }},
      {"asked through a library without the entry point",
       [](ML::ProjectConverterModule& ioModule) {
         Quor::InterfaceRef<CountingLibrary> noEntry = CountingLibrary::Open(NoEntryPath());
         // Replaces the library bound before, and the query that follows finds no entry point. The
         // local holder may go, since the module keeps its own reference.
         ioModule.SetPluginLibrary(AsUnknown(noEntry.get()), true);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Plugin().Reset();
    ML::ProjectConverterModuleRef module = BoundModule(false);
    row.use(*module);
    module.reset();
    // The closing call goes through the resolved entry point; where none was found there is
    // nothing to call, and the library is not loaded just to say goodbye.
    EXPECT_TRUE(Plugin().Selectors().empty());
    EXPECT_EQ(mLibrary->References(), 1);
  }
}

TEST_F(ScriptedModuleTest, AResolvedModuleEndsWithSelectorSevenAndANullRecord) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Od", u"ox", u"Opener"));
  // The module is going whatever the plug-in returns, so a failing result neither stops the end
  // nor files a report.
  Plugin().SetResult(kSelectorShutdown, -3);  // ignored
  module.reset();
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorShutdown}));
  EXPECT_TRUE(Plugin().LastRecordWasNull(kSelectorShutdown));
  // The library is let go as part of the module's end, leaving the fixture's reference.
  EXPECT_EQ(mLibrary->References(), 1);
  EXPECT_TRUE(refhost::CrashReports().empty());
}

TEST_F(ScriptedModuleTest, AFaultInSelectorSevenIsReportedAndTheModuleStillGoes) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Od", u"ox", u"Opener"));
  void* block = CvNewPtr(3);
  std::memset(block, 1, 3);
  module->SetSetupData(block);
  // Taken before the module ends, to show that this copy keeps the bytes alive by itself.
  ML::BinaryData kept = module->GetSetupData();
  // Set last, so that only the closing call faults.
  Plugin().SetFault(kSelectorShutdown, kFaultNullWrite);

  module.reset();
  std::vector<refhost::CrashReport> reports = refhost::CrashReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].pluginName, U(u"Opener"));
  // The fault does not cut the module's end short: it is reported under the open name, and the
  // library is still let go.
  EXPECT_EQ(mLibrary->References(), 1);
  // The setup data went with the module but for the copy held here.
  ASSERT_TRUE(kept.HasData());
  EXPECT_EQ(kept.GetSize(), 3u);
}

// ---- error text and setup data --------------------------------------------------------------

TEST_F(ModuleTest, OnlyAResultOfMinusOneTakesTheSdkErrorText) {
  ML::ProjectConverterModuleRef module = MakeModule();
  // The text is set in the host beforehand; the module fetches it when it is told of a result of
  // -1.
  refhost::SetSDKErrorText(U(u"first failure"));
  module->UpdateErrorString(-1);
  EXPECT_EQ(module->GetErrorString(), U(u"first failure"));

  refhost::SetSDKErrorText(U(u"not taken"));
  // Other negative results are included because only -1 means that the host has a text; any other
  // value leaves the earlier text standing.
  for (int32_t result : {0, 1, 2, -2, static_cast<int32_t>(0x80000001u), static_cast<int32_t>(0xA00F0007u)}) {
    SCOPED_TRACE(result);
    module->UpdateErrorString(result);
    EXPECT_EQ(module->GetErrorString(), U(u"first failure"));
  }

  // The text is copied whole, embedded NULs included, and an empty SDK text
  // replaces the earlier one.
  const std::u16string withNul(u"a\0b", 3);
  refhost::SetSDKErrorText(U(withNul));
  module->UpdateErrorString(-1);
  EXPECT_EQ(module->GetErrorString(), U(withNul));
  // An empty text is an answer too: it clears the old message, so a stale one is not shown for a
  // new failure.
  refhost::SetSDKErrorText(UTF16String());
  module->UpdateErrorString(-1);
  EXPECT_TRUE(module->GetErrorString().empty());
}

// Copies the bytes out for comparison. No data and data of size zero both give an empty vector, so
// tests that must tell them apart ask HasData.
std::vector<uint8_t> BytesOf(const ML::BinaryData& inData) {
  const uint8_t* begin = static_cast<const uint8_t*>(inData.GetData());
  return inData.HasData() ? std::vector<uint8_t>(begin, begin + inData.GetSize()) : std::vector<uint8_t>();
}

// The caller owns the new block until it is passed to SetSetupData. The copy is skipped for an
// empty list, whose data pointer may be null.
void* NewBlock(const std::vector<uint8_t>& inBytes) {
  void* block = CvNewPtr(static_cast<uint32_t>(inBytes.size()));
  if (!inBytes.empty()) std::memcpy(block, inBytes.data(), inBytes.size());
  return block;
}

TEST_F(ModuleTest, SetSetupDataKeepsACopyAndDisposesOfTheBlockUnlessItIsEmpty) {
  ML::ProjectConverterModuleRef module = MakeModule();
  // A baseline, because the count covers blocks from elsewhere as well; only changes from it are
  // checked.
  const int64_t liveBefore = refhost::LiveMemoryBlocks();

  module->SetSetupData(NewBlock({1, 2, 3, 4, 5}));
  // Back at the baseline, so the module has copied the five bytes and disposed of the block.
  // Disposing of it here as well would free it twice.
  EXPECT_EQ(refhost::LiveMemoryBlocks(), liveBefore);
  ML::BinaryData first = module->GetSetupData();
  EXPECT_EQ(BytesOf(first), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // Copies share the bytes.
  EXPECT_EQ(module->GetSetupData().GetData(), first.GetData());

  // A later block replaces the data; the earlier copy still holds its bytes.
  module->SetSetupData(NewBlock({9, 8}));
  EXPECT_EQ(refhost::LiveMemoryBlocks(), liveBefore);
  EXPECT_EQ(BytesOf(module->GetSetupData()), (std::vector<uint8_t>{9, 8}));
  // Replacing the data gives the module new bytes and does not write over the old ones, so a copy
  // handed out earlier can be used for as long as it is held.
  EXPECT_EQ(BytesOf(first), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // A zero-size block changes nothing and is left to its owner; no block at
  // all neither.
  void* empty = CvNewPtr(0);
  module->SetSetupData(empty);
  // One block more than the baseline: the module did not take the empty block, so the test has to
  // dispose of it below. Code that passes a block on must therefore look at its size to know who
  // frees it.
  EXPECT_EQ(refhost::LiveMemoryBlocks(), liveBefore + 1);
  EXPECT_EQ(BytesOf(module->GetSetupData()), (std::vector<uint8_t>{9, 8}));
  CvDisposePtr(empty);
  // Null is accepted and does not serve as a way to clear the data: the bytes 9 and 8 remain.
  module->SetSetupData(nullptr);
  EXPECT_EQ(BytesOf(module->GetSetupData()), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(refhost::LiveMemoryBlocks(), liveBefore);
}

}  // namespace
}  // namespace moduletest
