#pragma once

#include <cstdint>

#include "BinaryData.h"
#include "Keelson/IProjectConverterModule.h"
#include "Keelson/IProjectConverterSettings.h"
#include "ML/IPluginLibrary.h"
#include "ML/IPluginModule.h"
#include "ProjectConverterPlugin.h"
#include "Quor/Implements.h"
#include "Quor/InterfaceRef.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

// One converter plug-in library: what it can do (asked of the plug-in or
// read from the framework's cache), its entry point, its last error text and
// its settings block. The only object that calls the plug-in.
//
// Not locked: the callers keep queries and refreshes of one module from
// running at the same time. Only the reference count is atomic.
class ProjectConverterModule;

// Both faces forward the root operations to the one object and its one
// count. The class id gives the class itself, at the primary face's
// address; the root id is answered by the second face.
using ProjectConverterModuleBase = Quor::Implements<
    ProjectConverterModule, Quor::Faces<IProjectConverterModule, IPluginModule, IProjectConverterSettings>,
    Quor::Answer<IProjectConverterModule>, Quor::Answer<ProjectConverterModule>, Quor::Answer<IPluginModule>,
    Quor::Answer<IProjectConverterSettings>, Quor::Answer<Quor::QuorUnknown, IPluginModule>>;

class ProjectConverterModule : public ProjectConverterModuleBase {
 public:
  // The class's own id; looking it up gives the primary face.
  static constexpr velmar::utility::Guid kIID{0xCFCD2A2F, 0xA6CB, 0x49CC, 0x8A, 0x87, 0x77,
                                              0xD2,       0x6E,   0xA8,   0xB9, 0xCD};

  // The name of the entry point every converter plug-in exports.
  static const velmar::utility::UTF16String& EntryPointName();

  // A module with every member at its initial value and no reference yet.
  ProjectConverterModule();

  ~ProjectConverterModule() override;

  // IProjectConverterModule
  bool CanOpen() override;
  bool CanSave() override;
  bool OpenHasSetup() override;
  bool SaveHasSetup() override;
  velmar::utility::UTF16String GetDisplayName(int32_t inConverterType) override;
  velmar::utility::UTF16String GetFileFilterString(int32_t inConverterType) override;
  velmar::utility::UTF16String GetSupportedExtensions(int32_t inConverterType) override;
  int32_t GetPriority() override;
  // Gives a reference to the IPluginModule face.
  virtual Quor::InterfaceRef<IPluginModule> GetPluginModule();

  // IPluginModule
  velmar::utility::UTF16String GetPluginType() override;
  int32_t WriteProperties(Quor::RegistryKey& inKey, bool& outWritten) override;
  int32_t ReadProperties(Quor::RegistryKey& inKey) override;

  // IProjectConverterSettings
  void GetSettingsBlock(std::string& outBlock) override;
  void SetSettingsBlock(const std::string& inBlock) override;

  // Takes inLibrary and binds the module to it; asks the plug-in at once
  // when inQueryNow.
  void SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown> inLibrary, bool inQueryNow);
  // Asks the plug-in what it can do (selector 0).
  void QueryPluginInfo();
  bool IsUnusable() const;
  // Calls the plug-in under the fault guard; -1 when it has no entry point.
  int32_t CallEntryPoint(int32_t inSelector, void* inRecord);
  velmar::utility::UTF16String GetErrorString() const;
  // Copies the plug-in's SDK error text when inResult is -1. Call on the
  // thread that made the failed call: the host keeps the text per thread.
  void UpdateErrorString(int32_t inResult);
  BinaryData GetSetupData() const;
  // Keeps a copy of a memory-library block handed back by a setup step and
  // disposes of the block; a zero-size block is left alone.
  void SetSetupData(void* inBlock);

 private:
  // The name a crash of the plug-in is reported under.
  const velmar::utility::UTF16String& CrashReportName() const;

  Quor::InterfaceRef<IPluginLibrary> mPluginLibrary;
  PluginEntryFunc mEntryPoint;
  bool mUnusable;
  velmar::utility::UTF16String mErrorString;
  bool mCanOpen;
  bool mOpenHasSetup;
  velmar::utility::UTF16String mOpenFileFilterString;
  velmar::utility::UTF16String mOpenFormatDescription;
  velmar::utility::UTF16String mOpenSupportedExtensions;
  velmar::utility::UTF16String mOpenDisplayName;
  bool mCanSave;
  bool mSaveHasSetup;
  velmar::utility::UTF16String mSaveFileFilterString;
  velmar::utility::UTF16String mSaveFormatDescription;
  velmar::utility::UTF16String mSaveSupportedExtensions;
  velmar::utility::UTF16String mSaveDisplayName;
  int32_t mOpenPriority;
  BinaryData mSetupData;
};

using ProjectConverterModuleRef = Quor::InterfaceRef<ProjectConverterModule>;

}  // namespace ML
