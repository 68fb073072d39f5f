// The fixtures of the converter module's tests: a clean host around each
// test, and a module for the scripted plug-in bound through a counting
// library object; and what a module answers, for comparing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ModuleTestSupport.h"

namespace moduletest {

using keelson_test::ScriptedPluginControl;

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { refhost::Reset(); }
  void TearDown() override { refhost::Reset(); }
};

// A module for the scripted plug-in, bound through a counting library
// object. The control drives the same loaded image the module calls.
class ScriptedModuleTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    mControl.reset(new ScriptedPluginControl(ScriptedPath()));
    mControl->Reset();
    mLibrary = CountingLibrary::Open(ScriptedPath());
  }
  void TearDown() override {
    mLibrary.reset();
    mControl.reset();
    ModuleTest::TearDown();
  }

  const ScriptedPluginControl& Plugin() const { return *mControl; }

  ML::ProjectConverterModuleRef BoundModule(bool inQueryNow) {
    ML::ProjectConverterModuleRef module = MakeModule();
    module->SetPluginLibrary(AsUnknown(mLibrary.get()), inQueryNow);
    return module;
  }
  ML::ProjectConverterModuleRef QueriedModule(const ProjectConverterInfoRec& inInfo) {
    Plugin().SetInfo(inInfo);
    return BoundModule(true);
  }

  std::unique_ptr<ScriptedPluginControl> mControl;
  Quor::InterfaceRef<CountingLibrary> mLibrary;
};

// What a module holds, for comparing with what a capability record should
// give.
struct Capabilities {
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

// Expects each of the module's answers to be the one in inExpected.
void ExpectCapabilities(ML::ProjectConverterModule& inModule, const Capabilities& inExpected);

}  // namespace moduletest
