// Calling the plug-in through a module: the entry point resolved once and
// kept, a library without one, a module read from the cache, and copies of
// one plug-in under other names.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "Quor/Exceptions.h"

namespace moduletest {
namespace {

// ---- calling the plug-in ----------------------------------------------------------------

TEST_F(ScriptedModuleTest, CallEntryPointHandsOverSelectorAndRecordAndGivesBackTheResult) {
  // QueriedModule scripts this answer and binds with the query switched on, so kSelectorGetInfo
  // has run once before the loop starts.
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Od", u"ox", u"Opener"));
  const std::u16string path = u"/projects/a.fpx";
  // Zero, positive and negative results must all come back unchanged. A module without an entry
  // point also gives -1, so for that value the call count and the received record show that the
  // plug-in was really called.
  for (int32_t result : {0, 1, 2, -1, -7}) {
    SCOPED_TRACE(result);
    ProjectConverterSetupRec record;
    std::memset(&record, 0, sizeof record);
    // The record carries only a pointer into path, which is declared outside the loop and so
    // outlives the calls.
    record.filePath = reinterpret_cast<const ProjectConverterChar16*>(path.c_str());
    record.languageID = 1031;
    Plugin().SetResult(kSelectorOpenSetup, result);
    EXPECT_EQ(module->CallEntryPoint(kSelectorOpenSetup, &record), result);
    ProjectConverterSetupRec received;
    // ASSERT rather than EXPECT, because received has no defined contents if no record was taken.
    ASSERT_TRUE(Plugin().LastRecord(kSelectorOpenSetup, received));
    EXPECT_EQ(received.languageID, 1031);
    EXPECT_EQ(Plugin().LastFilePath(kSelectorOpenSetup), path);
  }
  // One query and five calls, one for each result: a module that has resolved its entry point does
  // not ask again before a call.
  EXPECT_EQ(Plugin().CallCount(kSelectorGetInfo), 1);
  EXPECT_EQ(Plugin().CallCount(kSelectorOpenSetup), 5);
  EXPECT_TRUE(refhost::CrashReports().empty());
}

// Binding with false leaves the plug-in unasked. The first CallEntryPoint therefore has to load
// the library, look up the entry point and send kSelectorGetInfo before it passes kSelectorOpen
// on; the second goes straight through, which leaves one load, one lookup and three selectors.
TEST_F(ScriptedModuleTest, TheFirstCallOfAnUnaskedModuleQueriesOnceAndKeepsTheEntryPoint) {
  Plugin().SetInfo(OpenInfo(u"Od", u"ox", u"Opener"));
  ML::ProjectConverterModuleRef module = BoundModule(false);
  EXPECT_EQ(module->CallEntryPoint(kSelectorOpen, nullptr), 0);
  EXPECT_EQ(module->CallEntryPoint(kSelectorOpen, nullptr), 0);
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorOpen, kSelectorOpen}));
  EXPECT_EQ(mLibrary->LoadCalls(), 1);
  EXPECT_EQ(mLibrary->EntryPointNames(), std::vector<UTF16String>{U(u"xProjectConverterEntry")});
  // The query made on the way is also taken into the module, not merely sent.
  EXPECT_TRUE(module->CanOpen());
}

// The second query tries to load the library again and fails, so the load count reaches 2 while
// the lookup count stays at 1. The entry point from the first query is still used: the plug-in is
// asked again, its save answer is taken, and a later call reaches it.
TEST_F(ScriptedModuleTest, ALibraryThatNoLongerLoadsKeepsTheEntryPointFoundBefore) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Od", u"ox", u"Opener"));
  mLibrary->SetLoadFails(true);
  Plugin().SetInfo(SaveInfo(u"Sd", u"sx", u"Saver"));
  module->QueryPluginInfo();
  EXPECT_EQ(mLibrary->LoadCalls(), 2);
  EXPECT_EQ(mLibrary->EntryPointNames().size(), 1u);
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorGetInfo}));
  EXPECT_TRUE(module->CanSave());
  EXPECT_EQ(module->CallEntryPoint(kSelectorSave, nullptr), 0);
  EXPECT_EQ(Plugin().CallCount(kSelectorSave), 1);
}

// A failure is not remembered. The query at binding and the two calls each try to load the library
// afresh, which makes three loads. A library that loads but lacks the entry point is also asked
// for the name three times; one that cannot be loaded never gets that far.
TEST_F(ModuleTest, WithoutAnEntryPointEveryCallGivesMinusOneAndChangesNothing) {
  struct Row {
    const char* name;
    UTF16String path;
    // True if the library itself loads, so that the module goes on to look up the entry point.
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
    // A save-only entry, read after the query has failed. It turns the unusable module into a
    // usable one, and the two failing calls below must not undo that: the expected state ends with
    // unusable set to false.
    Store(key, {Number("CanOpen", 0), Number("CanSave", 1), Number("SaveHasSetup", 1),
                Text("SaveFormatDescription", U(u"Sd")), Text("SaveSupportedExtensions", U(u"sx")),
                Text("SaveDisplayName", U(u"Saver")), Text("SaveFileFilterString", FilterPair(u"Sd", u"sx"))});
    ASSERT_EQ(module->ReadProperties(key), kStatusPropertiesRead);

    EXPECT_EQ(module->CallEntryPoint(kSelectorSave, nullptr), -1);
    EXPECT_EQ(module->CallEntryPoint(kSelectorSave, nullptr), -1);
    EXPECT_EQ(library->LoadCalls(), 3);
    EXPECT_EQ(library->EntryPointNames().size(), row.asksForTheEntryPoint ? 3u : 0u);
    // One reference is the local one, the other the module's; the failed attempts must not leave a
    // further one behind.
    EXPECT_EQ(library->References(), 2);
    ExpectCapabilities(*module, Capabilities{false, false, u"", u"", UTF16String(), true, true, u"Saver", u"sx",
                                             FilterPair(u"Sd", u"sx"), 0, false});
    EXPECT_TRUE(refhost::CrashReports().empty());
  }
}

// Having no library at all raises an exception, unlike a library without the entry point, where a
// call gives -1. The last case passes an empty reference with the query switched on. After all
// three throws the module still answers like a fresh one.
TEST_F(ModuleTest, WithoutALibraryAskingThePlugInRaisesNullInterface) {
  ML::ProjectConverterModuleRef module = MakeModule();
  EXPECT_THROW(module->QueryPluginInfo(), Quor::NullInterfaceException);
  EXPECT_THROW(module->CallEntryPoint(kSelectorOpen, nullptr), Quor::NullInterfaceException);
  EXPECT_THROW(module->SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown>(), true), Quor::NullInterfaceException);
  ExpectCapabilities(*module, Capabilities());
}

TEST_F(ModuleTest, AModuleReadFromTheCacheAnswersWithoutLoadingItsLibrary) {
  // A copy under its own name lets IsLibraryMapped tell whether this very image is loaded,
  // whatever else has the scripted plug-in loaded.
  PluginCopies copies;
  const UTF16String copy = copies.Copy(SCRIPTED_PLUGIN_PATH, "cached-converter");
  // The wrapper gets this object through Adopt; the raw pointer is kept only to ask IsLoaded, and
  // nothing here deletes it.
  refhost::PluginLibrary* real = new refhost::PluginLibrary(copy);
  Quor::InterfaceRef<CountingLibrary> library = CountingLibrary::Wrap(ML::IPluginLibraryRef::Adopt(real));
  ML::ProjectConverterModuleRef module = MakeModule();
  // Binding must not query, as a query would load the library and spoil the checks below.
  module->SetPluginLibrary(AsUnknown(library.get()), false);

  Quor::RegistryKey key;
  Store(key,
        {Number("CanOpen", 1), Number("OpenHasSetup", 1), Text("OpenFormatDescription", U(u"Od")),
         Text("OpenSupportedExtensions", U(u"ox")), Text("OpenDisplayName", U(u"Cached")), Number("OpenPriority", 12),
         Text("OpenFileFilterString", FilterPair(u"Od", u"ox")), Number("CanSave", 0)});
  ASSERT_EQ(module->ReadProperties(key), kStatusPropertiesRead);
  ExpectCapabilities(*module, Capabilities{true, true, u"Cached", u"ox", FilterPair(u"Od", u"ox"), false, false, u"",
                                           u"", UTF16String(), 12, false});
  EXPECT_EQ(library->LoadCalls(), 0);
  EXPECT_FALSE(real->IsLoaded());
  EXPECT_FALSE(IsLibraryMapped(refhost::ToUTF8(copy)));

  // Only now is the image loaded, by the control, to script the answer.
  ScriptedPluginControl control(copy);
  control.Reset();
  control.SetInfo(SaveInfo(u"Fresh sd", u"fsx", u"Fresh saver"));
  control.SetResult(kSelectorOpen, 0);
  // The control has loaded the image for itself; the module's own library object has still not
  // done so.
  EXPECT_FALSE(real->IsLoaded());

  // The first call loads the module's library and asks the plug-in first.
  EXPECT_EQ(module->CallEntryPoint(kSelectorOpen, nullptr), 0);
  EXPECT_TRUE(real->IsLoaded());
  EXPECT_EQ(control.Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorOpen}));
  // The fresh answer is merged into the cached state. It offers save only, so the open texts and
  // priority 12 stay as the cache gave them, while the save half now comes from the plug-in.
  ExpectCapabilities(*module, Capabilities{true, true, u"Cached", u"ox", FilterPair(u"Od", u"ox"), true, false,
                                           u"Fresh saver", u"fsx", FilterPair(u"Fresh sd", u"fsx"), 12, false});
  // The call above resolved the entry point, so the end of the module sends kSelectorShutdown. A
  // module that had only read the cache would end silently.
  module.reset();
  EXPECT_EQ(control.Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorOpen, kSelectorShutdown}));
}

// The two copies must not share state. If they did, the second SetInfo would overwrite the first,
// and firstModule would come up as a module that can save under the name Second.
TEST_F(ModuleTest, CopiesOfThePlugInUnderOtherNamesAreSeparatePlugIns) {
  PluginCopies copies;
  const UTF16String first = copies.Copy(SCRIPTED_PLUGIN_PATH, "first-converter");
  const UTF16String second = copies.Copy(SCRIPTED_PLUGIN_PATH, "second-converter");
  ScriptedPluginControl firstControl(first);
  ScriptedPluginControl secondControl(second);
  firstControl.Reset();
  secondControl.Reset();
  firstControl.SetInfo(OpenInfo(u"Fd", u"fx", u"First"));
  secondControl.SetInfo(SaveInfo(u"Sd", u"sx", u"Second"));

  ML::ProjectConverterModuleRef firstModule = MakeModule();
  // The reference from OpenPluginLibrary is a temporary that ends with this statement, so from
  // then on the module has to hold the library itself.
  firstModule->SetPluginLibrary(AsUnknown(refhost::OpenPluginLibrary(first).get()), true);
  ML::ProjectConverterModuleRef secondModule = MakeModule();
  secondModule->SetPluginLibrary(AsUnknown(refhost::OpenPluginLibrary(second).get()), true);
  // Only the second module is called, so a kSelectorSave in the first plug-in's list would show
  // that the call went to the wrong image.
  secondModule->CallEntryPoint(kSelectorSave, nullptr);

  EXPECT_EQ(firstModule->GetDisplayName(kCanOpen), U(u"First"));
  EXPECT_FALSE(firstModule->CanSave());
  EXPECT_EQ(secondModule->GetDisplayName(kCanSave), U(u"Second"));
  EXPECT_FALSE(secondModule->CanOpen());
  EXPECT_EQ(firstControl.Selectors(), std::vector<int32_t>{kSelectorGetInfo});
  EXPECT_EQ(secondControl.Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorSave}));
}

}  // namespace
}  // namespace moduletest
