// The fixture of the converter factory and file-filter tests: distinct
// scripted plug-ins made from copies of the scripted plug-in's library file,
// modules for them made by the factory itself, and capability records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Keelson/IProjectConverterModule.h"
#include "ML/IPluginModuleFactory.h"
#include "PluginCopies.h"
#include "ProjectConverterFactory.h"
#include "ProjectConverterPlugin.h"
#include "ScriptedPluginControl.h"

namespace keelson_test {

// What the factory's instance count reads while no factory exists.
constexpr int32_t kNoFactory = -10000000;

// A capability record that offers opening.
ProjectConverterInfoRec OpenInfo(const std::u16string& inDescription, const std::u16string& inExtensions,
                                 int32_t inPriority, const std::u16string& inDisplayName = u"Opener");
// Adds the save direction to a record.
ProjectConverterInfoRec WithSave(ProjectConverterInfoRec inInfo, const std::u16string& inDescription,
                                 const std::u16string& inExtensions);
// A capability record that offers saving only.
ProjectConverterInfoRec SaveInfo(const std::u16string& inDescription, const std::u16string& inExtensions);

// One scripted plug-in: its own copy of the library file, so its own image
// and state, and the control that scripts it.
struct ScriptedConverter {
  velmar::utility::UTF16String path;
  std::unique_ptr<ScriptedPluginControl> control;
};

// Starts each test without a factory and with a clean host, and checks at
// the end that the test left none behind.
class FactoryTestBase : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new scripted plug-in answering selector 0 with inInfo.
  ScriptedConverter& AddScripted(const ProjectConverterInfoRec& inInfo);

  // The module the factory makes for the plug-in (asked at once).
  ML::IPluginModuleRef Probe(const ScriptedConverter& inConverter);

  // A new scripted plug-in, probed and handed back to the factory, as the
  // framework does on a scan. Returns its module's application face, which
  // the factory's list keeps alive (borrowed).
  ML::IProjectConverterModule* Add(const ProjectConverterInfoRec& inInfo);

  // Which scripted plug-in the converter drives: the one that receives the
  // open. -1 for a null converter or when none did.
  int WhichConverter(const ML::IProjectConverterRef& inConverter);

  PluginCopies mCopies;
  std::vector<ScriptedConverter> mConverters;
  Quor::InterfaceRef<ML::ProjectConverterFactory> mFactory;
};

}  // namespace keelson_test
