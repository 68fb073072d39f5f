// Helpers for the converter factory and file-filter tests: distinct scripted
// plug-ins made from copies of the scripted plug-in's library file, modules
// for them made by the factory itself, and capability records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Keelson/IProjectConverterModule.h"
#include "ML/IPluginLibrary.h"
#include "ML/IPluginModuleFactory.h"
#include "ProjectConverterFactory.h"
#include "ProjectConverterPlugin.h"
#include "ScriptedPluginControl.h"
#include "refhost/TestHooks.h"

namespace keelson_test {

constexpr int32_t kNoFactory = -10000000;

// A capability record that offers opening.
inline ProjectConverterInfoRec OpenInfo(const std::u16string& inDescription, const std::u16string& inExtensions,
                                        int32_t inPriority, const std::u16string& inDisplayName = u"Opener") {
  ProjectConverterInfoRec info;
  std::memset(&info, 0, sizeof info);
  info.canOpen = 1;
  SetInfoText(info.openFormatDescription, inDescription);
  SetInfoText(info.openSupportedExtensions, inExtensions);
  SetInfoText(info.openDisplayName, inDisplayName);
  info.openPriority = inPriority;
  return info;
}

// Adds the save direction to a record.
inline ProjectConverterInfoRec WithSave(ProjectConverterInfoRec inInfo, const std::u16string& inDescription,
                                        const std::u16string& inExtensions) {
  inInfo.canSave = 1;
  SetInfoText(inInfo.saveFormatDescription, inDescription);
  SetInfoText(inInfo.saveSupportedExtensions, inExtensions);
  SetInfoText(inInfo.saveDisplayName, u"Saver");
  return inInfo;
}

// A capability record that offers saving only.
inline ProjectConverterInfoRec SaveInfo(const std::u16string& inDescription, const std::u16string& inExtensions) {
  ProjectConverterInfoRec info;
  std::memset(&info, 0, sizeof info);
  return WithSave(info, inDescription, inExtensions);
}

// A plug-in library object of the framework's that counts the references
// the code under test takes on it, and hands every other call to the real
// object for the same file.
class CountingLibrary : public ML::IPluginLibrary {
 public:
  explicit CountingLibrary(ML::IPluginLibraryRef inReal) : mReal(std::move(inReal)), mRefCount(0) {}

  // A reference for the test, counted like any other.
  ML::IPluginLibraryRef Reference() { return ML::IPluginLibraryRef::Share(this); }
  int32_t RefCount() const { return mRefCount.load(); }

  void AddRef() override { mRefCount.fetch_add(1); }
  // Owned by the test: reaching 0 does not destroy it.
  void Release() override { mRefCount.fetch_sub(1); }
  int32_t QueryInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    int32_t status = LookupInterface(inIID, outInterface);
    if (status >= 0) AddRef();
    return status;
  }
  int32_t LookupInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    if (inIID == ML::IPluginLibrary::kIID || inIID == Quor::QuorUnknown::kIID) {
      *outInterface = static_cast<ML::IPluginLibrary*>(this);
      return 0;
    }
    *outInterface = nullptr;
    return Quor::kStatusNoSuchInterface;
  }
  ML::PluginLibraryLoadHandle Load() override { return mReal->Load(); }
  void* GetEntryPoint(const velmar::utility::UTF16String& inName) override { return mReal->GetEntryPoint(inName); }
  velmar::utility::UTF16String GetFilePath() override { return mReal->GetFilePath(); }

 private:
  ML::IPluginLibraryRef mReal;
  std::atomic<int32_t> mRefCount;
};

// One scripted plug-in: its own copy of the library file, so its own image
// and state, and the control that scripts it.
struct ScriptedConverter {
  velmar::utility::UTF16String path;
  std::unique_ptr<ScriptedPluginControl> control;
};

// A fresh directory of plug-in copies, removed again with the object.
class PluginCopies {
 public:
  PluginCopies() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      mDirectory = std::filesystem::temp_directory_path() / ("keelson-factory-" + std::to_string(random()));
      if (std::filesystem::create_directory(mDirectory)) return;
    }
    throw std::runtime_error("no temporary directory");
  }
  ~PluginCopies() {
    std::error_code ignored;
    std::filesystem::remove_all(mDirectory, ignored);
  }
  PluginCopies(const PluginCopies&) = delete;
  PluginCopies& operator=(const PluginCopies&) = delete;

  // A copy of inLibraryPath named inName (plus the library's own suffix).
  velmar::utility::UTF16String Copy(const std::string& inLibraryPath, const std::string& inName) const {
    const std::filesystem::path source(inLibraryPath);
    const std::filesystem::path target = mDirectory / (inName + source.extension().string());
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    return refhost::FromUTF8(target.string());
  }

 private:
  std::filesystem::path mDirectory;
};

// Starts each test without a factory and with a clean host, and checks at
// the end that the test left none behind.
class FactoryTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    refhost::Reset();
    ASSERT_EQ(ML::ProjectConverterFactory::InstanceCountForTesting(), kNoFactory);
    mFactory = ML::ProjectConverterFactory::GetInstance();
  }

  void TearDown() override {
    mFactory.reset();
    EXPECT_EQ(ML::ProjectConverterFactory::InstanceCountForTesting(), kNoFactory);
    // The modules are gone with the factory; the images may go now.
    mConverters.clear();
  }

  // A new scripted plug-in answering selector 0 with inInfo.
  ScriptedConverter& AddScripted(const ProjectConverterInfoRec& inInfo) {
    ScriptedConverter converter;
    converter.path = mCopies.Copy(SCRIPTED_PLUGIN_PATH, "converter" + std::to_string(mConverters.size()));
    converter.control = std::make_unique<ScriptedPluginControl>(converter.path);
    converter.control->SetInfo(inInfo);
    mConverters.push_back(std::move(converter));
    return mConverters.back();
  }

  // The module the factory makes for the plug-in (asked at once).
  ML::IPluginModuleRef Probe(const ScriptedConverter& inConverter) {
    int32_t status = -1;
    ML::IPluginModuleRef module =
        mFactory->ProbePluginLibrary(refhost::OpenPluginLibrary(inConverter.path), nullptr, status);
    EXPECT_EQ(status, ML::kProbeStatusModuleMade);
    return module;
  }

  // A new scripted plug-in, probed and handed back to the factory, as the
  // framework does on a scan. Returns its module's application face.
  ML::IProjectConverterModule* Add(const ProjectConverterInfoRec& inInfo) {
    ML::IPluginModuleRef module = Probe(AddScripted(inInfo));
    ML::IProjectConverterModuleRef face(module);
    mFactory->AddPluginModule(std::move(module));
    return face.get();
  }

  // Which scripted plug-in the converter drives: the one that receives the
  // open. -1 for a null converter or when none did.
  int WhichConverter(const ML::IProjectConverterRef& inConverter) {
    if (!inConverter) return -1;
    std::vector<int32_t> before;
    for (const ScriptedConverter& converter : mConverters) {
      converter.control->SetSkipSuite(true);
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

  PluginCopies mCopies;
  std::vector<ScriptedConverter> mConverters;
  Quor::InterfaceRef<ML::ProjectConverterFactory> mFactory;
};

}  // namespace keelson_test
