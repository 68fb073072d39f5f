// The end of a module: selector 7 to a plug-in whose entry point it
// resolved, nothing to one it never resolved, and a fault there contained.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../plugins/Faults.h"
#include "Cv.h"
#include "ModuleFixture.h"

namespace moduletest {
namespace {

// ---- the module's end --------------------------------------------------------------------

TEST_F(ScriptedModuleTest, AModuleThatNeverResolvedItsEntryPointEndsWithoutCallingThePlugIn) {
  struct Row {
    const char* name;
    // What happens to the bound module before it ends; none of these may resolve the scripted
    // plug-in's entry point.
    std::function<void(ML::ProjectConverterModule&)> use;
  };
  const Row rows[] = {
      {"bound only", [](ML::ProjectConverterModule&) {}},
      {"read from the cache",
       [](ML::ProjectConverterModule& ioModule) {
         Quor::RegistryKey key;
         // Reading the cache answers from stored values and does not touch the library, so it
         // resolves nothing.
         Store(key, {Number("CanOpen", 0), Number("CanSave", 0)});
         ioModule.ReadProperties(key);
       }},
      {"asked through a library without the entry point",
       [](ML::ProjectConverterModule& ioModule) {
         Quor::InterfaceRef<CountingLibrary> noEntry = CountingLibrary::Open(NoEntryPath());
         // The module now looks for the entry point in this other library and finds none, so it
         // has nothing to call at its end.
         ioModule.SetPluginLibrary(AsUnknown(noEntry.get()), true);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Plugin().Reset();
    ML::ProjectConverterModuleRef module = BoundModule(false);
    row.use(*module);
    module.reset();
    EXPECT_TRUE(Plugin().Selectors().empty());
    // The one reference left is the fixture's; the module has given its own back.
    EXPECT_EQ(mLibrary->References(), 1);
  }
}

TEST_F(ScriptedModuleTest, AResolvedModuleEndsWithSelectorSevenAndANullRecord) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Od", u"ox", u"Opener"));
  Plugin().SetResult(kSelectorShutdown, -3);  // ignored
  module.reset();
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorShutdown}));
  EXPECT_TRUE(Plugin().LastRecordWasNull(kSelectorShutdown));
  EXPECT_EQ(mLibrary->References(), 1);
  EXPECT_TRUE(refhost::CrashReports().empty());
}

// The fault happens while the module is being destroyed. It has to end as one crash report, with
// the rest of the teardown still carried out.
TEST_F(ScriptedModuleTest, AFaultInSelectorSevenIsReportedAndTheModuleStillGoes) {
  ML::ProjectConverterModuleRef module = QueriedModule(OpenInfo(u"Od", u"ox", u"Opener"));
  // SetSetupData copies a block that is not empty and disposes of it, so the test must not free
  // it.
  void* block = CvNewPtr(3);
  std::memset(block, 1, 3);
  module->SetSetupData(block);
  // This copy shares its bytes with the module's and has to keep them alive once the module is
  // gone.
  ML::BinaryData kept = module->GetSetupData();
  Plugin().SetFault(kSelectorShutdown, kFaultNullWrite);

  module.reset();
  std::vector<refhost::CrashReport> reports = refhost::CrashReports();
  ASSERT_EQ(reports.size(), 1u);
  // The display name is still known when the shutdown call faults, so the report can carry it.
  EXPECT_EQ(reports[0].pluginName, U(u"Opener"));
  EXPECT_EQ(mLibrary->References(), 1);
  // The setup data went with the module but for the copy held here.
  ASSERT_TRUE(kept.HasData());
  EXPECT_EQ(kept.GetSize(), 3u);
}

}  // namespace
}  // namespace moduletest
