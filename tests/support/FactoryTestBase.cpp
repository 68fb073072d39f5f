/*
 * Builds zeroed capability records and runs the fixture that turns them into scripted plug-ins and
 * factory modules. Add chains the steps: AddScripted copies the library and scripts the copy,
 * Probe has the factory make a module, and the factory is then handed that module. WhichConverter
 * works back from a converter to its index in mConverters by comparing open counts.
 */
#include "FactoryTestBase.h"

#include <cstring>
#include <utility>

#include "refhost/PluginLibrary.h"
#include "refhost/TestHooks.h"

namespace keelson_test {

ProjectConverterInfoRec OpenInfo(const std::u16string& inDescription, const std::u16string& inExtensions,
                                 int32_t inPriority, const std::u16string& inDisplayName) {
  ProjectConverterInfoRec info;
  std::memset(&info, 0, sizeof info);
  info.canOpen = 1;
  SetInfoText(info.openFormatDescription, inDescription);
  SetInfoText(info.openSupportedExtensions, inExtensions);
  SetInfoText(info.openDisplayName, inDisplayName);
  info.openPriority = inPriority;
  return info;
}

ProjectConverterInfoRec WithSave(ProjectConverterInfoRec inInfo, const std::u16string& inDescription,
                                 const std::u16string& inExtensions) {
  inInfo.canSave = 1;
  SetInfoText(inInfo.saveFormatDescription, inDescription);
  SetInfoText(inInfo.saveSupportedExtensions, inExtensions);
  SetInfoText(inInfo.saveDisplayName, u"Saver");
  return inInfo;
}

ProjectConverterInfoRec SaveInfo(const std::u16string& inDescription, const std::u16string& inExtensions) {
  ProjectConverterInfoRec info;
  std::memset(&info, 0, sizeof info);
  return WithSave(info, inDescription, inExtensions);
}

void FactoryTestBase::SetUp() {
  refhost::Reset();
  // A failure here returns from SetUp before mFactory is set, and the test body does not run
  // against a factory left by an earlier test.
  ASSERT_EQ(ML::ProjectConverterFactory::InstanceCountForTesting(), kNoFactory);
  mFactory = ML::ProjectConverterFactory::GetInstance();
}

void FactoryTestBase::TearDown() {
  // The fixture's own reference must go before the count is read, or the factory would still exist
  // at the check.
  mFactory.reset();
  EXPECT_EQ(ML::ProjectConverterFactory::InstanceCountForTesting(), kNoFactory);
  // The modules are gone with the factory; the images may go now.
  mConverters.clear();
}

ScriptedConverter& FactoryTestBase::AddScripted(const ProjectConverterInfoRec& inInfo) {
  ScriptedConverter converter;
  // The list's size makes each name distinct: with two converters present, the next copy is
  // converter2 plus the library's suffix.
  converter.path = mCopies.Copy(SCRIPTED_PLUGIN_PATH, "converter" + std::to_string(mConverters.size()));
  converter.control = std::make_unique<ScriptedPluginControl>(converter.path);
  converter.control->SetInfo(inInfo);
  mConverters.push_back(std::move(converter));
  // This reference lasts only until the next AddScripted or Add, as growing the vector can move
  // its elements.
  return mConverters.back();
}

ML::IPluginModuleRef FactoryTestBase::Probe(const ScriptedConverter& inConverter) {
  int32_t status = -1;
  ML::IPluginModuleRef module =
      mFactory->ProbePluginLibrary(refhost::OpenPluginLibrary(inConverter.path), nullptr, status);
  EXPECT_EQ(status, ML::kProbeStatusModuleMade);
  return module;
}

ML::IProjectConverterModule* FactoryTestBase::Add(const ProjectConverterInfoRec& inInfo) {
  ML::IPluginModuleRef module = Probe(AddScripted(inInfo));
  ML::IProjectConverterModuleRef face(module);
  mFactory->AddPluginModule(std::move(module));
  // The local face gives up its reference on return, so the raw pointer relies on the factory
  // keeping the module.
  return face.get();
}

int FactoryTestBase::WhichConverter(const ML::IProjectConverterRef& inConverter) {
  if (!inConverter) return -1;
  std::vector<int32_t> before;
  for (const ScriptedConverter& converter : mConverters) {
    converter.control->SetSkipSuite(true);
    // Counts are kept per index, so earlier opens do not matter: 2, 0, 1 before and 2, 1, 1 after
    // gives 1.
    before.push_back(converter.control->CallCount(kSelectorOpen));
  }
  velmar::utility::UTF16String error;
  inConverter->OpenProject(nullptr, u"/nowhere/project.file", error, true);
  int found = -1;
  for (size_t i = 0; i < mConverters.size(); ++i) {
    if (mConverters[i].control->CallCount(kSelectorOpen) != before[i]) {
      EXPECT_EQ(found, -1) << "more than one plug-in was asked to open";
      found = static_cast<int>(i);
    }
  }
  return found;
}

}  // namespace keelson_test
