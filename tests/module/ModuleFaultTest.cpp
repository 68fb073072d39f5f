// A plug-in that faults while a module asks it what it can do: one crash
// report, under the name the module knows by then.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../plugins/Faults.h"
#include "ModuleFixture.h"

namespace moduletest {
namespace {

// ---- faults ---------------------------------------------------------------------------

TEST_F(ScriptedModuleTest, AFaultInTheFirstQueryIsOneCrashReportWithNoNameAndLeavesTheModuleUnusable) {
  Plugin().SetInfo(OpenInfo(u"Od", u"ox", u"Opener"));
  // Faulting before the return rather than on entry lets the plug-in fill in its record first; the
  // default capabilities expected below show that nothing from it is taken.
  Plugin().SetFault(kSelectorGetInfo, kFaultNullWrite, kScriptedFaultBeforeReturn);
  ML::ProjectConverterModuleRef module = BoundModule(true);

  std::vector<refhost::CrashReport> reports = refhost::CrashReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].pluginType, "ProjectConverter");
  // The name in a report is one the module already holds. Opener stood only in the record of the
  // query that faulted, so it is not known yet.
  EXPECT_TRUE(reports[0].pluginName.empty());
  ExpectCapabilities(*module, Capabilities());

  // Still bound to the same entry point: the next call reaches the plug-in
  // again, without another query.
  Plugin().SetFault(kSelectorGetInfo, kFaultNone, kScriptedFaultOnEntry);
  // A result of 3 cannot be confused with the -1 that a faulting call gives.
  Plugin().SetResult(kSelectorSave, 3);
  EXPECT_EQ(module->CallEntryPoint(kSelectorSave, nullptr), 3);
  // The query that faulted is in the list once and is not repeated: the entry point was resolved
  // before the fault, which is enough for later calls.
  EXPECT_EQ(Plugin().Selectors(), (std::vector<int32_t>{kSelectorGetInfo, kSelectorSave}));
  EXPECT_EQ(refhost::CrashReports().size(), 1u);
}

// Each row brings the module to a known state, makes the plug-in fault in one selector and checks
// the name in the report. The name depends on what the module can do at that moment, not on the
// selector: a module that can open is reported under its open name even where it can save as well.
TEST_F(ScriptedModuleTest, ACrashIsReportedUnderTheOpenNameIfItCanOpenElseTheSaveName) {
  // Builds a cache entry for the wanted directions. A direction that is off is stored as its zero
  // flag alone, without texts.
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
         // Both names are in the cache, so the report has to pick the open one, even though the
         // plug-in itself has not answered yet.
         Quor::RegistryKey key = cached(true, true);
         ioModule.ReadProperties(key);
       },
       kSelectorGetInfo, u"Cached open"},
      {"read from the cache with save only, faulting in its first query",
       [&](ML::ProjectConverterModule& ioModule) {
         // Without an open direction the save name is used instead.
         Quor::RegistryKey key = cached(false, true);
         ioModule.ReadProperties(key);
       },
       kSelectorGetInfo, u"Cached save"},
      {"asked, save only with an empty display name",
       [&](ML::ProjectConverterModule& ioModule) {
         // Save works without a display name, so the module is usable and the call goes through,
         // but the report has no name to show.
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
    // Clears the crash reports of the row before, so that the count of one below is this row's
    // own.
    refhost::Reset();
    ML::ProjectConverterModuleRef module = BoundModule(false);
    row.fill(*module);
    // Set only after fill, because some rows query the plug-in there and need a normal answer
    // first.
    Plugin().SetFault(row.faultingSelector, kFaultNullWrite);
    if (row.faultingSelector == kSelectorGetInfo) {
      module->QueryPluginInfo();
    } else if (row.faultingSelector == kSelectorShutdown) {
      // The shutdown selector is sent by the module's end, so destroying it is the way to reach
      // that fault.
      module.reset();
    } else {
      // A fault inside a call comes back to the caller as -1, the same value as for a missing
      // entry point.
      EXPECT_EQ(module->CallEntryPoint(row.faultingSelector, nullptr), -1);
    }
    std::vector<refhost::CrashReport> reports = refhost::CrashReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].pluginType, "ProjectConverter");
    EXPECT_EQ(reports[0].pluginName, U(row.expectedName));
  }
}

}  // namespace
}  // namespace moduletest
