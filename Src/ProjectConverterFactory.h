#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Keelson/IProjectConverterFactory.h"
#include "ML/IPluginModuleFactory.h"
#include "ProjectConverterModule.h"
#include "Quor/InterfaceRef.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

// The one converter factory of the process, in static storage. It makes a
// module for every converter plug-in library the framework offers, keeps the
// usable ones and answers the application's lookups from them.
//
// Construction and destruction are serialised by the instance lock; the
// module list is not locked (see IProjectConverterFactory).
class ProjectConverterFactory : public IPluginModuleFactory, public IProjectConverterFactory {
 public:
  // The class's own id, also the id it is registered under as a plug-in
  // module factory.
  static constexpr velmar::utility::Guid kIID{0x2D887736, 0x82FA, 0x4239, 0x9B, 0x42, 0x90,
                                              0x19,       0x21,   0x5E,   0x47, 0x0D};

  // Gives a reference to the instance, constructing it if there is none.
  static Quor::InterfaceRef<ProjectConverterFactory> GetInstance();
  // The instance count as it stands: the reference count while an instance
  // exists, 10,000,000 below it while none does. For tests only.
  static int32_t InstanceCountForTesting();

  void AddRef() override;
  void Release() override;
  ~ProjectConverterFactory() override;
  int32_t QueryInterface(const velmar::utility::Guid& inIID, void** outInterface) override;
  int32_t LookupInterface(const velmar::utility::Guid& inIID, void** outInterface) override;

  // IPluginModuleFactory
  IPluginModuleRef CreatePluginModule(IPluginLibraryRef inPluginLibrary) override;
  IPluginModuleRef ProbePluginLibrary(IPluginLibraryRef inPluginLibrary, const void* inUnused,
                                      int32_t& outStatus) override;
  void AddPluginModule(IPluginModuleRef inPluginModule) override;
  // Gives a reference to the IPluginModuleFactory face.
  virtual Quor::InterfaceRef<IPluginModuleFactory> GetPluginModuleFactory();

  // IProjectConverterFactory
  void GetConverterModules(int32_t inConverterType, std::vector<IProjectConverterModuleRef>& outModules) override;
  IProjectConverterRef CreateOpenConverterForExtension(const velmar::utility::UTF16String& inFileExtension,
                                                       int32_t inPriorityLimit) override;
  bool IsSupportedFileExtension(const velmar::utility::UTF16String& inFilePath) override;
  IProjectConverterRef CreateProjectConverter(IProjectConverterModuleRef inConverterModule) override;

  IProjectConverterRef CreateBestOpenConverter(const velmar::utility::UTF16String& inFileExtension,
                                               int32_t inPriorityLimit);

 private:
  ProjectConverterFactory();

  std::vector<ProjectConverterModuleRef> mModules;
};

// The id under which the factory is registered as a plug-in module factory:
// the class's own id.
constexpr velmar::utility::Guid kProjectConverterModuleFactoryID = ProjectConverterFactory::kIID;

}  // namespace ML
