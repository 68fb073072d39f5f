// The converter factory: its single instance, its identity, how it makes
// and keeps modules, and how it picks a converter for an extension.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CountingLibrary.h"
#include "FactoryTestBase.h"
#include "Keelson/IProjectConverterFactory.h"
#include "ML/IPluginModule.h"
#include "ProjectConverterModule.h"
#include "Quor/Exceptions.h"

namespace keelson_test {
namespace {

using ML::IProjectConverterModuleRef;
using ML::ProjectConverterFactory;
using String = velmar::utility::UTF16String;
using velmar::utility::Guid;

// Reads the reference count of the shared factory. While no instance exists it reads kNoFactory, a
// large negative number, so the tests can tell "destroyed" from "count fell to 0".
int32_t InstanceCount() { return ProjectConverterFactory::InstanceCountForTesting(); }

// The raw pointers make two lists comparable with ==. They hold no reference, so something else
// must keep the modules alive while the result is used.
std::vector<ML::IProjectConverterModule*> Pointers(const std::vector<IProjectConverterModuleRef>& inModules) {
  std::vector<ML::IProjectConverterModule*> pointers;
  for (const IProjectConverterModuleRef& module : inModules) pointers.push_back(module.get());
  return pointers;
}

class FactoryTest : public FactoryTestBase {
 protected:
  // The references taken by the listing are dropped on return. The pointers handed back stay good
  // because the factory keeps the listed modules.
  std::vector<ML::IProjectConverterModule*> Listed(int32_t inConverterType) {
    std::vector<IProjectConverterModuleRef> modules;
    mFactory->GetConverterModules(inConverterType, modules);
    return Pointers(modules);
  }
};

// ---- the single instance ----------------------------------------------------

TEST_F(FactoryTest, OneInstanceSharedUntilItsLastReferenceThenMadeAnewEmpty) {
  // The one reference counted here is mFactory, taken in SetUp.
  EXPECT_EQ(InstanceCount(), 1);
  Quor::InterfaceRef<ProjectConverterFactory> second = ProjectConverterFactory::GetInstance();
  EXPECT_EQ(second.get(), mFactory.get());
  EXPECT_EQ(InstanceCount(), 2);

  // The returned reference points into the fixture's vector of plug-ins. Another AddScripted may
  // move the elements, so it must not be used after a second call.
  ScriptedConverter& plugin = AddScripted(OpenInfo(u"Alpha (*.alp)", u"*.alp", 1));
  mFactory->AddPluginModule(Probe(plugin));
  ASSERT_EQ(Listed(kCanOpen).size(), 1u);

  // Kept for the address comparison further down; it must not be dereferenced once the instance is
  // gone.
  ProjectConverterFactory* const storage = mFactory.get();
  // Drops one of two references. The instance and its module must live on, so the plug-in has not
  // yet been told to shut down.
  mFactory.reset();
  EXPECT_EQ(InstanceCount(), 1);
  EXPECT_EQ(plugin.control->CallCount(kSelectorShutdown), 0);

  // The last reference destroys the instance, which releases its modules.
  second.reset();
  EXPECT_EQ(InstanceCount(), kNoFactory);
  // The exact sequence matters: one question from the probe, one shutdown from the release, and
  // nothing from the listing in between.
  EXPECT_EQ(plugin.control->Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorShutdown}));

  mFactory = ProjectConverterFactory::GetInstance();
  // The new instance is built at the address of the old one, so equal pointers do not prove it is
  // the same object. The empty list below shows that it started afresh.
  EXPECT_EQ(mFactory.get(), storage);
  EXPECT_EQ(InstanceCount(), 1);
  EXPECT_TRUE(Listed(kCanOpen).empty());
  // Still 1: the second instance knows nothing of the old module and must not shut its plug-in
  // down again.
  EXPECT_EQ(plugin.control->CallCount(kSelectorShutdown), 1);
}

TEST_F(FactoryTest, InstanceSurvivesReferencesTakenAndDroppedFromManyThreads) {
  // With the fixture's reference gone, the threads themselves create and destroy the instance. A
  // reference held here would keep it alive throughout and the race between last release and first
  // request would never occur.
  mFactory.reset();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  // Holds the threads back until the whole group has been started, so that their rounds overlap.
  std::atomic<bool> start{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it. The rest is captured by reference, which
    // is sound because the threads are joined before those locals go out of scope.
    threads.emplace_back([&, t] {
      while (!start.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Released at the end of the round. When no other thread holds a reference at that moment,
        // this release destroys the instance and a later request must make a new one.
        Quor::InterfaceRef<ProjectConverterFactory> held = ProjectConverterFactory::GetInstance();
        // While a reference is held the instance exists: a positive count,
        // and a working object (a destroyed one has lost its virtual table).
        if (InstanceCount() <= 0) failures.fetch_add(1);
        Quor::InterfaceRef<ML::IPluginModuleFactory> face = held->GetPluginModuleFactory();
        if (face.get() != static_cast<ML::IPluginModuleFactory*>(held.get())) failures.fetch_add(1);
        // Takes a nested reference in one round out of three, shifted by thread: thread 0 does so
        // in rounds 0, 3, 6 and thread 1 in rounds 2, 5, 8. The count thus moves by different
        // steps in different threads.
        if ((round + t) % 3 == 0) {
          Quor::InterfaceRef<ProjectConverterFactory> again = ProjectConverterFactory::GetInstance();
          // While held exists, a further request must join that instance and not make another.
          if (again.get() != held.get()) failures.fetch_add(1);
        }
      }
    });
  }
  start.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // A lost or doubled count would leave an instance behind or a different number here.
  EXPECT_EQ(InstanceCount(), kNoFactory);
}

// ---- identity -----------------------------------------------------------------

TEST_F(FactoryTest, AnswersItsFourIdentifiersWithTheirFacesAndNothingElse) {
  ProjectConverterFactory* const factory = mFactory.get();
  // The root interface is reached through two different bases of the factory, so the cast has to
  // name which one is meant.
  Quor::QuorUnknown* const primary = static_cast<ML::IPluginModuleFactory*>(factory);
  Quor::QuorUnknown* const second = static_cast<ML::IProjectConverterFactory*>(factory);
  // Precondition for the table below: if both faces had the same address, the comparisons could
  // not tell a right answer from a wrong one.
  ASSERT_NE(static_cast<void*>(primary), static_cast<void*>(second));

  struct Case {
    const char* name;
    Guid id;
    Quor::QuorUnknown* face;
  };
  // The class and root identifiers both lead to the primary face. The root has to give one fixed
  // pointer, since that pointer is what tells whether two interfaces belong to the same object.
  const Case cases[] = {
      {"IPluginModuleFactory", Guid("04ACE1E9-EDAA-454D-A2CA-E0D3552F784F"), primary},
      {"IProjectConverterFactory", Guid("B76FF333-2CF1-4B26-9D62-F17CC5B44150"), second},
      {"the class", Guid("2D887736-82FA-4239-9B42-9019215E470D"), primary},
      {"root", Guid("4F9CB3F7-C5DF-4F33-B5A5-784CDF9C3FB9"), primary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* found = nullptr;
    // A lookup hands out the pointer without counting it, so the count below stays at 1 and
    // nothing has to be released.
    EXPECT_EQ(factory->LookupInterface(c.id, &found), 0);
    EXPECT_EQ(found, static_cast<void*>(c.face));
    EXPECT_EQ(InstanceCount(), 1);
    // Cleared so that the pointer left by the lookup cannot pass for the answer of the query.
    found = nullptr;
    // Unlike the lookup, a successful query adds a reference, which the caller must release.
    EXPECT_EQ(factory->QueryInterface(c.id, &found), 0);
    EXPECT_EQ(found, static_cast<void*>(c.face));
    EXPECT_EQ(InstanceCount(), 2);
    // Both faces count on the one object.
    c.face->AddRef();
    EXPECT_EQ(InstanceCount(), 3);
    c.face->Release();
    // The first release undoes the AddRef above and this one the reference from QueryInterface,
    // bringing the count from 3 back to 1.
    c.face->Release();
    EXPECT_EQ(InstanceCount(), 1);
  }

  const Guid foreign[] = {ML::IProjectConverterModule::kIID, ML::IPluginModule::kIID, ML::ProjectConverterModule::kIID,
                          Guid()};
  for (const Guid& id : foreign) {
    SCOPED_TRACE(id.AsUTF8String());
    // Starts out non-null to show that a refused request clears the caller's pointer and does not
    // merely leave it alone.
    void* found = factory;
    EXPECT_EQ(factory->LookupInterface(id, &found), Quor::kStatusNoSuchInterface);
    EXPECT_EQ(found, nullptr);
    found = factory;
    EXPECT_EQ(factory->QueryInterface(id, &found), Quor::kStatusNoSuchInterface);
    EXPECT_EQ(found, nullptr);
    // A refused query must not count a reference, as the caller has no pointer through which to
    // release it.
    EXPECT_EQ(InstanceCount(), 1);
  }
}

TEST_F(FactoryTest, ClassIdentifierHasTheUsualGuidBytesAndNamesThePrimaryFace) {
  // The first three groups of the identifier lie in memory with the low byte first, so 2D887736
  // becomes 36 77 88 2D and 82FA becomes FA 82. The last eight bytes keep their written order.
  const unsigned char expected[16] = {0x36, 0x77, 0x88, 0x2D, 0xFA, 0x82, 0x39, 0x42,
                                      0x9B, 0x42, 0x90, 0x19, 0x21, 0x5E, 0x47, 0x0D};
  EXPECT_EQ(std::memcmp(&ProjectConverterFactory::kIID, expected, sizeof expected), 0);

  Quor::InterfaceRef<ML::IPluginModuleFactory> face = mFactory->GetPluginModuleFactory();
  EXPECT_EQ(face.get(), static_cast<ML::IPluginModuleFactory*>(mFactory.get()));
  // The returned face carries its own reference, counted on the same object as mFactory.
  EXPECT_EQ(InstanceCount(), 2);
}

// ---- making modules --------------------------------------------------------------

TEST_F(FactoryTest, ProbeOfALibraryWithoutTheEntryPointMakesNothingAndReleasesIt) {
  Quor::InterfaceRef<CountingLibrary> library =
      CountingLibrary::Open(refhost::FromUTF8(NOENTRY_PLUGIN_PATH));  // the test's reference
  ML::IPluginLibraryRef held = library->Reference();
  // 99 is neither of the results the probes here expect (0 and 2), so a probe that left the status
  // unset would be noticed.
  int32_t status = 99;
  ML::IPluginModuleRef module = mFactory->ProbePluginLibrary(held, nullptr, status);
  // Status 0 with a null module means the library is not for this factory; it is an ordinary
  // answer and not an error.
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(module);
  EXPECT_EQ(library->References(), 2);  // the test's and held
}

TEST_F(FactoryTest, ProbeOfAConverterLibraryAsksAtOnceAndHandsOverTheOnlyReference) {
  ScriptedConverter& plugin = AddScripted(OpenInfo(u"Alpha (*.alp)", u"*.alp", 1));
  Quor::InterfaceRef<CountingLibrary> library = CountingLibrary::Open(plugin.path);  // the test's reference
  ML::IPluginLibraryRef held = library->Reference();
  int32_t status = 99;
  ML::IPluginModuleRef module = mFactory->ProbePluginLibrary(held, nullptr, status);
  EXPECT_EQ(status, 2);
  ASSERT_TRUE(module);
  // The lookup adds no reference, so it does not disturb the counts checked below.
  void* face = nullptr;
  EXPECT_EQ(module->LookupInterface(ML::IPluginModule::kIID, &face), 0);
  EXPECT_EQ(face, static_cast<void*>(module.get()));
  EXPECT_EQ(plugin.control->Selectors(), std::vector<int32_t>{kSelectorGetInfo});
  EXPECT_EQ(library->References(), 3);  // the test's, held and the module's

  // The test holds the sole reference to the module, so dropping it must shut the plug-in down and
  // give back the library. Had the factory kept a reference, neither would happen here.
  module.reset();
  EXPECT_EQ(plugin.control->Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorShutdown}));
  EXPECT_EQ(library->References(), 2);
  // Probing does not enter the module in the factory's list; that takes a separate
  // AddPluginModule.
  EXPECT_TRUE(Listed(kCanOpen).empty());
}

TEST_F(FactoryTest, CreatePluginModuleBindsWithoutAskingThePlugin) {
  ScriptedConverter& plugin = AddScripted(OpenInfo(u"Alpha (*.alp)", u"*.alp", 1));
  Quor::InterfaceRef<CountingLibrary> library = CountingLibrary::Open(plugin.path);  // the test's reference
  // The library reference passed in is a temporary that ends with this statement, so the second
  // count seen below can belong only to the module.
  ML::IPluginModuleRef module = mFactory->CreatePluginModule(library->Reference());
  ASSERT_TRUE(module);
  EXPECT_EQ(library->References(), 2);  // the test's and the module's
  EXPECT_EQ(module->GetPluginType(), String(u"ProjectConverter"));
  module.reset();
  EXPECT_EQ(library->References(), 1);  // the test's alone
  // Still empty after the module is destroyed: a plug-in that was never asked for its information
  // is not sent a shutdown either.
  EXPECT_TRUE(plugin.control->Selectors().empty());
}

// A null library surfaces as an exception and not as a status, so a caller cannot rely on checking
// the status alone.
TEST_F(FactoryTest, ProbeOfANullLibraryRaises) {
  int32_t status = 99;
  EXPECT_THROW(mFactory->ProbePluginLibrary(ML::IPluginLibraryRef(), nullptr, status), Quor::NullInterfaceException);
}

// A plug-in that turns out unusable still gives a module and status 2; the
// factory drops it when it is handed back.
TEST_F(FactoryTest, UnusableModulesAreMadeButNotKept) {
  struct Case {
    const char* name;
    ProjectConverterInfoRec info;
    // What the plug-in returns for selector 0; a negative value makes the question fail even
    // though the record itself is good.
    int32_t result;
  };
  ProjectConverterInfoRec nothing;
  // Zeroing the record leaves both canOpen and canSave at 0, so the plug-in offers neither
  // direction.
  std::memset(&nothing, 0, sizeof nothing);
  // In the last case the empty argument is the display name. One missing open text is enough to
  // lose the open direction, and with no save direction nothing usable remains.
  const Case cases[] = {
      {"no capability", nothing, 0},
      {"selector 0 fails", OpenInfo(u"Alpha (*.alp)", u"*.alp", 1), -1},
      {"open texts incomplete", OpenInfo(u"Alpha (*.alp)", u"*.alp", 1, u""), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, since adding a plug-in may move the earlier ones in the fixture's
    // vector.
    ScriptedConverter& plugin = AddScripted(c.info);
    // Has to precede Probe, which puts the question to the plug-in at once.
    plugin.control->SetResult(kSelectorGetInfo, c.result);
    ML::IPluginModuleRef module = Probe(plugin);
    ASSERT_TRUE(module);
    // Moving gives up the test's reference. If the factory does not keep the module, it is
    // destroyed during this call, which the shutdown count below confirms.
    mFactory->AddPluginModule(std::move(module));
    EXPECT_TRUE(Listed(kCanOpen).empty());
    EXPECT_TRUE(Listed(kCanSave).empty());
    // Released before AddPluginModule returned.
    EXPECT_EQ(plugin.control->CallCount(kSelectorShutdown), 1);
  }
}

TEST_F(FactoryTest, TheSameModuleHandedBackTwiceIsListedTwice) {
  ML::IPluginModuleRef module = Probe(AddScripted(OpenInfo(u"Alpha (*.alp)", u"*.alp", 1)));
  // The listing returns the application face of a module, so the comparison needs that face and
  // not the IPluginModule pointer.
  IProjectConverterModuleRef face(module);
  // Passed as a copy so that the reference can be handed over again. The factory does not look for
  // duplicates; handing a module back once is up to the caller.
  mFactory->AddPluginModule(module);
  mFactory->AddPluginModule(module);
  EXPECT_EQ(Listed(kCanOpen), (std::vector<ML::IProjectConverterModule*>{face.get(), face.get()}));
}

// A module of the framework's that is not one of this factory's.
class ForeignModule : public ML::IPluginModule {
 public:
  int32_t RefCount() const { return mRefCount.load(); }
  // The object lives on the test's stack, so the count is only recorded and reaching 0 destroys
  // nothing. Balanced use ends at 0, where it began.
  void AddRef() override { mRefCount.fetch_add(1); }
  void Release() override { mRefCount.fetch_sub(1); }
  int32_t QueryInterface(const Guid& inIID, void** outInterface) override {
    int32_t status = LookupInterface(inIID, outInterface);
    // Negative statuses are failures; for those the pointer is null and no reference may be
    // counted.
    if (status >= 0) AddRef();
    return status;
  }
  int32_t LookupInterface(const Guid& inIID, void** outInterface) override {
    // The project converter interface is deliberately absent from this test. Its absence is what
    // makes the factory refuse the module.
    if (inIID == ML::IPluginModule::kIID || inIID == Quor::QuorUnknown::kIID) {
      *outInterface = static_cast<ML::IPluginModule*>(this);
      return 0;
    }
    *outInterface = nullptr;
    return Quor::kStatusNoSuchInterface;
  }
  String GetPluginType() override { return u"Foreign"; }
  // Reports success without touching the key or the flag.
  int32_t WriteProperties(Quor::RegistryKey&, bool&) override { return 0; }
  int32_t ReadProperties(Quor::RegistryKey&) override { return 0; }

 private:
  std::atomic<int32_t> mRefCount{0};
};

TEST_F(FactoryTest, AForeignOrNullModuleHandedBackRaisesAndChangesNothing) {
  Add(OpenInfo(u"Alpha (*.alp)", u"*.alp", 1));
  const std::vector<ML::IProjectConverterModule*> before = Listed(kCanOpen);

  ForeignModule foreign;
  // Share counts one reference for the argument. It must be given back even though the call leaves
  // by an exception, hence the count of 0 below.
  EXPECT_THROW(mFactory->AddPluginModule(ML::IPluginModuleRef::Share(&foreign)), Quor::NullInterfaceException);
  EXPECT_EQ(foreign.RefCount(), 0);
  EXPECT_THROW(mFactory->AddPluginModule(ML::IPluginModuleRef()), Quor::NullInterfaceException);
  // The earlier module is still listed, and neither refused call left an entry behind.
  EXPECT_EQ(Listed(kCanOpen), before);
}

// ---- listing ---------------------------------------------------------------------------

TEST_F(FactoryTest, ListsTheModulesOfOneDirectionInTheOrderAdded) {
  ML::IProjectConverterModule* const opener = Add(OpenInfo(u"Alpha (*.alp)", u"*.alp", 1));
  ML::IProjectConverterModule* const saver = Add(SaveInfo(u"Beta (*.bet)", u"*.bet"));
  // Offers both directions, so it has to appear in both lists, after the module that was added
  // before it.
  ML::IProjectConverterModule* const both =
      Add(WithSave(OpenInfo(u"Gamma (*.gam)", u"*.gam", 1), u"Gamma (*.gam)", u"*.gam"));

  struct Case {
    int32_t kind;
    std::vector<ML::IProjectConverterModule*> expected;
  };
  // The kinds 3, 0 and -1 name no direction. They give an empty list and, as checked at the end,
  // no contract report.
  const Case cases[] = {
      {kCanOpen, {opener, both}}, {kCanSave, {saver, both}}, {3, {}}, {0, {}}, {-1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Whatever the vector held is dropped first.
    std::vector<IProjectConverterModuleRef> modules{IProjectConverterModuleRef::Share(saver)};
    mFactory->GetConverterModules(c.kind, modules);
    EXPECT_EQ(Pointers(modules), c.expected);
  }
  EXPECT_TRUE(refhost::ContractReports().empty());
}

// ---- choosing a converter ------------------------------------------------------------------

struct PriorityCase {
  const char* name;
  int32_t firstPriority;
  int32_t secondPriority;
  // Exclusive: a plug-in whose priority equals the limit is left out.
  int32_t limit;
  int expected;  // index of the winning plug-in, -1 for none
};

// Google Test finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case is printed as raw bytes.
void PrintTo(const PriorityCase& inCase, std::ostream* outStream) { *outStream << inCase.name; }

// FactoryTest is already a test fixture, so the parameter comes from the bare interface;
// TestWithParam would bring in a second Test base.
class FactoryPriorityTest : public FactoryTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(FactoryPriorityTest, HighestPriorityBelowTheLimitWinsAndTheEarlierOnATie) {
  const PriorityCase& c = GetParam();
  // Both extension texts contain "abc", so the choice rests on priority and order alone. The order
  // of the two calls fixes the indexes 0 and 1 used in the table.
  Add(OpenInfo(u"First (*.abc)", u"*.abc", c.firstPriority));
  Add(OpenInfo(u"Second (abc)", u"abc;def", c.secondPriority));
  ML::IProjectConverterRef converter = mFactory->CreateOpenConverterForExtension(u"abc", c.limit);
  EXPECT_EQ(WhichConverter(converter), c.expected);
  if (converter) {
    // Tells the winner by its own priority as well; on a tie both values are equal and only the
    // check above distinguishes the two.
    EXPECT_EQ(converter->GetPriority(), c.expected == 0 ? c.firstPriority : c.secondPriority);
  }
}

// With priorities 5 and 7 and limit 7 the second is excluded, because 7 is not below 7, and index
// 0 wins. Priorities -3 and -1 show that the search may not start from a best value of 0. With
// INT32_MIN as limit nothing qualifies, whereas an unsigned comparison would let both through.
INSTANTIATE_TEST_SUITE_P(Table, FactoryPriorityTest,
                         ::testing::Values(PriorityCase{"tie", 5, 5, 100, 0},
                                           PriorityCase{"higher later", 5, 7, 100, 1},
                                           PriorityCase{"higher first", 7, 5, 100, 0},
                                           PriorityCase{"limit excludes the higher", 5, 7, 7, 0},
                                           PriorityCase{"limit excludes both", 5, 7, 5, -1},
                                           PriorityCase{"negative priorities", -3, -1, 0, 1},
                                           PriorityCase{"limit is signed", 5, 7, INT32_MIN, -1},
                                           PriorityCase{"largest limit", INT32_MAX - 1, 3, INT32_MAX, 0}),
                         [](const ::testing::TestParamInfo<PriorityCase>& inInfo) {
                           std::string name = inInfo.param.name;
                           for (char& ch : name) {
                             // Test names may hold only letters, digits and underscores, so the
                             // blanks of the readable names are replaced.
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

struct MatchCase {
  const char* name;
  std::u16string extensions;
  std::u16string query;
  bool matches;
};

void PrintTo(const MatchCase& inCase, std::ostream* outStream) { *outStream << inCase.name; }

class FactoryMatchTest : public FactoryTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(FactoryMatchTest, ExtensionMatchesAnywhereFoldingOnlyCapitalLetters) {
  const MatchCase& c = GetParam();
  // The description does not contain the queried text, so a match can come only from the
  // extensions. Priority 1 is well below the limit of 100.
  Add(OpenInfo(u"Some format", c.extensions, 1));
  ML::IProjectConverterRef converter = mFactory->CreateOpenConverterForExtension(String(c.query.c_str()), 100);
  EXPECT_EQ(converter.get() != nullptr, c.matches);
}

// The query is sought as plain text: "bc;*.D" matches across two patterns. Folding adds 0x20 to A
// to Z alone. '@' and '[' lie just outside that range and would otherwise turn into '`' and '{'.
// U+0141 and U+0161 have the low bytes of 'A' and 'a', so folding just the low byte would wrongly
// match them.
INSTANTIATE_TEST_SUITE_P(
    Table, FactoryMatchTest,
    ::testing::Values(MatchCase{"capitals_find_small", u"abc", u"ABC", true},
                      MatchCase{"small_find_capitals", u"*.ABC", u"abc", true},
                      MatchCase{"mixed_case", u"*.AbC", u"aBc", true},
                      MatchCase{"inside_the_text", u"*.abc;*.def", u"bc;*.D", true},
                      MatchCase{"tail_of_an_extension", u"*.abc", u"bc", true},
                      MatchCase{"longer_than_the_text", u"abc", u"abcd", false},
                      MatchCase{"dot_is_not_special", u"abc", u".abc", false},
                      MatchCase{"accented_matches_itself", u"caf\u00E9", u"CAF\u00E9", true},
                      MatchCase{"accented_capital_is_not_small", u"caf\u00E9", u"caf\u00C9", false},
                      MatchCase{"accented_small_is_not_capital", u"CAF\u00C9", u"caf\u00E9", false},
                      MatchCase{"cyrillic_not_folded", u"\u0436", u"\u0416", false},
                      MatchCase{"high_unit_with_capital_low_byte", u"\u0161", u"\u0141", false},
                      MatchCase{"at_sign_is_not_a_letter", u"a`b", u"a@b", false},
                      MatchCase{"bracket_is_not_a_letter", u"a{b", u"a[b", false}),
    [](const ::testing::TestParamInfo<MatchCase>& inInfo) { return std::string(inInfo.param.name); });

TEST_F(FactoryTest, SaveOnlyModulesAreNeverChosenForOpening) {
  // The save extensions contain the queried text, yet they play no part in a search for opening.
  Add(SaveInfo(u"Beta (*.abc)", u"*.abc"));
  EXPECT_FALSE(mFactory->CreateOpenConverterForExtension(u"abc", 100));
  EXPECT_FALSE(mFactory->IsSupportedFileExtension(u"/projects/file.abc"));
}

// A module that declared open with an incomplete set of texts keeps its
// open extensions though it cannot open; once some module can open, the
// search looks at every kept module.
TEST_F(FactoryTest, KeptModuleWhoseOpenCapabilityWasDroppedTakesPartOnceAnyModuleOpens) {
  // The empty description costs this module its open direction. The save direction keeps it in the
  // factory, which also keeps the returned pointer valid.
  ML::IProjectConverterModule* const dropped = Add(WithSave(OpenInfo(u"", u"abc", 9), u"Beta (*.bet)", u"*.bet"));
  ASSERT_FALSE(dropped->CanOpen());
  ASSERT_EQ(dropped->GetSupportedExtensions(kCanOpen), String(u"abc"));
  // No kept module can open at this point, so the search ends without a converter although the
  // text "abc" is there.
  EXPECT_FALSE(mFactory->CreateOpenConverterForExtension(u"abc", 100));

  // Does not match "abc" itself; its part is to be a module that can open.
  Add(OpenInfo(u"Other (*.zzz)", u"*.zzz", 1));
  ML::IProjectConverterRef converter = mFactory->CreateOpenConverterForExtension(u"abc", 100);
  // Index 0 is the module that reports it cannot open. It is chosen for its matching text and
  // priority 9, and its plug-in does receive the open call.
  EXPECT_EQ(WhichConverter(converter), 0);
  EXPECT_TRUE(mFactory->IsSupportedFileExtension(u"/projects/file.abc"));
}

struct SupportedCase {
  const char* name;
  int32_t priority;
  bool supported;
};

void PrintTo(const SupportedCase& inCase, std::ostream* outStream) { *outStream << inCase.name; }

class FactorySupportedTest : public FactoryTest, public ::testing::WithParamInterface<SupportedCase> {};

TEST_P(FactorySupportedTest, PathIsSupportedOnlyBelowTheFixedPriorityLimit) {
  const SupportedCase& c = GetParam();
  Add(OpenInfo(u"Big (*.big)", u"*.big", c.priority));
  EXPECT_EQ(mFactory->IsSupportedFileExtension(u"/projects/file.big"), c.supported);
  // The module itself is found with a higher limit.
  EXPECT_TRUE(mFactory->CreateOpenConverterForExtension(u"big", INT32_MAX) || c.priority == INT32_MAX);
  EXPECT_TRUE(refhost::ContractReports().empty());
}

// The limit is exclusive here too: 268435454 is the largest priority that counts as supported, and
// 268435455 is already refused. Negative priorities pass.
INSTANTIATE_TEST_SUITE_P(
    Table, FactorySupportedTest,
    ::testing::Values(SupportedCase{"just_below", 268435454, true}, SupportedCase{"at_the_limit", 268435455, false},
                      SupportedCase{"largest", INT32_MAX, false}, SupportedCase{"negative", -5, true}),
    [](const ::testing::TestParamInfo<SupportedCase>& inInfo) { return std::string(inInfo.param.name); });

TEST_F(FactoryTest, PathWithoutAnOpenableExtensionIsNotSupported) {
  Add(OpenInfo(u"Alpha (*.alp)", u"*.alp", 1));
  Add(SaveInfo(u"Beta (*.bet)", u"*.bet"));
  // In turn: no dot at all, a dot only in the directory name, a dot with nothing after it, and an
  // extension known only for saving.
  const char16_t* const paths[] = {u"/projects/file", u"/projects.alp/file", u"/projects/file.", u"/projects/file.bet"};
  for (const char16_t* path : paths) {
    SCOPED_TRACE(refhost::ToUTF8(path));
    EXPECT_FALSE(mFactory->IsSupportedFileExtension(path));
  }
  // Shows that the opener is present and that a path's extension is matched without regard to
  // capitals, so the refusals above are due to the paths.
  EXPECT_TRUE(mFactory->IsSupportedFileExtension(u"/projects/file.ALP"));
  // CreateOpenConverterForExtension reports an empty extension as a contract breach; a path that
  // merely lacks one must not cause such a report.
  EXPECT_TRUE(refhost::ContractReports().empty());
}

TEST_F(FactoryTest, ConverterForAModuleOutsideTheList) {
  // Probed but never handed back, so the factory's list does not contain this module.
  ML::IPluginModuleRef module = Probe(AddScripted(OpenInfo(u"Alpha (*.alp)", u"*.alp", 4)));
  ML::IProjectConverterRef converter = mFactory->CreateProjectConverter(IProjectConverterModuleRef(module));
  ASSERT_TRUE(converter);
  EXPECT_EQ(converter->GetPriority(), 4);
  EXPECT_EQ(WhichConverter(converter), 0);
  // Making a converter for a module does not add that module to the list.
  EXPECT_TRUE(Listed(kCanOpen).empty());
  EXPECT_TRUE(refhost::ContractReports().empty());
}

// ---- contract checks ------------------------------------------------------------------------

TEST_F(FactoryTest, EmptyOrNullArgumentsAreReportedOnceAndTheOperationGoesOn) {
  Add(OpenInfo(u"Alpha (*.alp)", u"*.alp", 1));
  struct Case {
    const char* functionName;
    const char* expression;
    // The lambdas in the table capture nothing, so they convert to a plain function pointer. Each
    // returns true when the call ended as expected.
    bool (*call)(ProjectConverterFactory& inFactory);
  };
  const Case cases[] = {
      {"ML::ProjectConverterFactory::CreateOpenConverterForExtension", "!inFileExtension.empty()",
       [](ProjectConverterFactory& inFactory) { return !inFactory.CreateOpenConverterForExtension(String(), 100); }},
      {"ML::ProjectConverterFactory::IsSupportedFileExtension", "!inFilePath.empty()",
       [](ProjectConverterFactory& inFactory) { return !inFactory.IsSupportedFileExtension(String()); }},
      // Goes on to make a converter without a module.
      {"ML::ProjectConverterFactory::CreateProjectConverter", "inConverterModule != NULL",
       [](ProjectConverterFactory& inFactory) {
         return static_cast<bool>(inFactory.CreateProjectConverter(IProjectConverterModuleRef()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.functionName);
    // Clears the reports of the previous case, so that the count below belongs to one call.
    refhost::Reset();
    EXPECT_TRUE(c.call(*mFactory));
    int reports = 0;
    for (const refhost::ContractReport& report : refhost::ContractReports()) {
      // Functions reached further down may report the same argument too; only the reports of the
      // function under test are counted.
      if (report.functionName != c.functionName) continue;
      ++reports;
      EXPECT_EQ(report.expression, c.expression);
      const std::string file = "ProjectConverterFactory.cpp";
      // The recorded path may carry directories that depend on the build, so only its end is
      // compared. The length check comes first because the subtraction would wrap around for a
      // shorter path.
      EXPECT_TRUE(report.sourceFile.size() >= file.size() &&
                  report.sourceFile.compare(report.sourceFile.size() - file.size(), file.size(), file) == 0)
          << report.sourceFile;
    }
    EXPECT_EQ(reports, 1);
  }
}

}  // namespace
}  // namespace keelson_test
