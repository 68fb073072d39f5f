#include "ProjectConverterFactory.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "Contract.h"
#include "ProjectConverter.h"
#include "ProjectConverterPlugin.h"
#include "Quor/Exceptions.h"
#include "Quor/Implements.h"
#include "Quor/Services.h"
#include "ScopedRecursiveLock.h"
#include "Statuses.h"
#include "velmar/threads/RecursiveMutex.h"

namespace ML {

namespace {

// The count sits this far below the reference count while no instance
// exists, so that a negative count means "none" even while several threads
// are between their first increment and the construction.
constexpr int32_t kNoInstanceOffset = 10000000;

// The only place a factory is ever constructed. Zero-filled when the module
// is loaded and again after each destruction; never freed, so an instance
// that still exists when the module is unloaded is simply left there.
alignas(ProjectConverterFactory) unsigned char sInstanceStorage[sizeof(ProjectConverterFactory)];

// The reference count of the instance while it exists. Every change is
// atomic; construction and destruction are decided by it (see GetInstance
// and Release).
std::atomic<int32_t> sInstanceCount{-kNoInstanceOffset};

// Serialises construction against destruction. Created on first use,
// published by a compare-and-swap from null, destroyed at unload.
std::atomic<velmar::threads::RecursiveMutex*> sInstanceLock{nullptr};

ProjectConverterFactory* InstancePointer() {
  return std::launder(reinterpret_cast<ProjectConverterFactory*>(sInstanceStorage));
}

// Destroys the instance lock when the module is unloaded. Built the first
// time the lock is asked for, so its destructor runs only if that happened.
class InstanceLockCleanup {
 public:
  ~InstanceLockCleanup() { delete sInstanceLock.exchange(nullptr); }
};

velmar::threads::RecursiveMutex* GetInstanceLock() {
  static InstanceLockCleanup sCleanup;
  velmar::threads::RecursiveMutex* lock = sInstanceLock.load();
  if (lock == nullptr) {
    velmar::threads::RecursiveMutex* created = new velmar::threads::RecursiveMutex();
    if (sInstanceLock.compare_exchange_strong(lock, created)) {
      lock = created;
    } else {
      // Another thread published its lock first; `lock` now holds that one.
      delete created;
    }
  }
  return lock;
}

// Units A to Z are taken as a to z; no other folding of any kind.
char16_t FoldExtensionUnit(char16_t inUnit) {
  return (inUnit >= 0x41 && inUnit <= 0x5A) ? static_cast<char16_t>(inUnit + 0x20) : inUnit;
}

// Whether inExtension occurs anywhere in inText as a contiguous run of
// units, under FoldExtensionUnit.
bool ContainsExtension(const velmar::utility::UTF16String& inText, const velmar::utility::UTF16String& inExtension) {
  return std::search(inText.begin(), inText.end(), inExtension.begin(), inExtension.end(), [](char16_t a, char16_t b) {
           return FoldExtensionUnit(a) == FoldExtensionUnit(b);
         }) != inText.end();
}

// A new ProjectConverterModule and the first reference to it.
ProjectConverterModuleRef NewModule() { return ProjectConverterModuleRef::Share(new ProjectConverterModule()); }

}  // namespace

ProjectConverterFactory::ProjectConverterFactory() : mModules() {}

// Releases every module the list holds; modules whose last reference this
// was are destroyed and tell their plug-ins so. Runs under the instance lock.
ProjectConverterFactory::~ProjectConverterFactory() = default;

int32_t ProjectConverterFactory::InstanceCountForTesting() { return sInstanceCount.load(); }

Quor::InterfaceRef<ProjectConverterFactory> ProjectConverterFactory::GetInstance() {
  // This increment keeps a live instance from being destroyed until the
  // reference below is added; it is taken back at the end.
  if (sInstanceCount.fetch_add(1) + 1 < 0) {
    ScopedRecursiveLock lock(*GetInstanceLock());
    if (sInstanceCount.load() < 0) {
      new (sInstanceStorage) ProjectConverterFactory();
      sInstanceCount.fetch_add(kNoInstanceOffset);
    }
  }
  Quor::InterfaceRef<ProjectConverterFactory> result =
      Quor::InterfaceRef<ProjectConverterFactory>::Share(InstancePointer());
  sInstanceCount.fetch_sub(1);
  return result;
}

void ProjectConverterFactory::AddRef() { sInstanceCount.fetch_add(1); }

void ProjectConverterFactory::Release() {
  if (sInstanceCount.fetch_sub(1) - 1 != 0) return;
  ScopedRecursiveLock lock(*GetInstanceLock());
  int32_t expected = 0;
  // A GetInstance that came in after the count reached 0 has raised it
  // again and keeps the instance alive.
  if (sInstanceCount.compare_exchange_strong(expected, -kNoInstanceOffset)) {
    this->~ProjectConverterFactory();
    std::memset(sInstanceStorage, 0, sizeof(sInstanceStorage));
  }
}

int32_t ProjectConverterFactory::QueryInterface(const velmar::utility::Guid& inIID, void** outInterface) {
  const int32_t status = LookupInterface(inIID, outInterface);
  if (status >= 0) AddRef();
  return status;
}

// The class id gives the class itself, at its primary face's address; the
// root id is answered by the IPluginModuleFactory face.
int32_t ProjectConverterFactory::LookupInterface(const velmar::utility::Guid& inIID, void** outInterface) {
  using Table = Quor::InterfaceTable<ProjectConverterFactory, Quor::Answer<IPluginModuleFactory>,
                                     Quor::Answer<IProjectConverterFactory>, Quor::Answer<ProjectConverterFactory>,
                                     Quor::Answer<Quor::QuorUnknown, IPluginModuleFactory>>;
  return Table::Lookup(this, inIID, outInterface);
}

IPluginModuleRef ProjectConverterFactory::CreatePluginModule(IPluginLibraryRef inPluginLibrary) {
  IPluginLibraryRef library(std::move(inPluginLibrary));
  ProjectConverterModuleRef module = NewModule();
  // Not asked now: the framework fills the module from its cache, or its
  // first call into the plug-in asks.
  module->SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown>::Adopt(library.detach()), false);
  return IPluginModuleRef(module);
}

IPluginModuleRef ProjectConverterFactory::ProbePluginLibrary(IPluginLibraryRef inPluginLibrary,
                                                             const void* /*inUnused*/, int32_t& outStatus) {
  IPluginLibraryRef library(std::move(inPluginLibrary));
  if (!library) throw Quor::NullInterfaceException();
  if (library->GetEntryPoint(ProjectConverterModule::EntryPointName()) == nullptr) {
    outStatus = kProbeStatusNotMine;
    return IPluginModuleRef();
  }
  ProjectConverterModuleRef module = NewModule();
  module->SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown>::Adopt(library.detach()), true);
  // A module was made even if the plug-in turned out unusable; the
  // framework hands it back and AddPluginModule drops it.
  outStatus = kProbeStatusModuleMade;
  return IPluginModuleRef(module);
}

void ProjectConverterFactory::AddPluginModule(IPluginModuleRef inPluginModule) {
  IPluginModuleRef handedOver(std::move(inPluginModule));
  ProjectConverterModuleRef module(std::move(handedOver));
  if (!module) throw Quor::NullInterfaceException();
  if (!module->IsUnusable()) mModules.push_back(module);
}

Quor::InterfaceRef<IPluginModuleFactory> ProjectConverterFactory::GetPluginModuleFactory() {
  return Quor::InterfaceRef<IPluginModuleFactory>::Share(static_cast<IPluginModuleFactory*>(this));
}

void ProjectConverterFactory::GetConverterModules(int32_t inConverterType,
                                                  std::vector<IProjectConverterModuleRef>& outModules) {
  outModules.clear();
  for (const ProjectConverterModuleRef& module : mModules) {
    bool offered = false;
    if (inConverterType == kCanOpen) {
      offered = module->CanOpen();
    } else if (inConverterType == kCanSave) {
      offered = module->CanSave();
    }
    if (offered) outModules.push_back(IProjectConverterModuleRef(module));
  }
}

IProjectConverterRef ProjectConverterFactory::CreateOpenConverterForExtension(
    const velmar::utility::UTF16String& inFileExtension, int32_t inPriorityLimit) {
  KEELSON_INPUT_CONTRACT(!inFileExtension.empty(), "ML::ProjectConverterFactory::CreateOpenConverterForExtension");
  return CreateBestOpenConverter(inFileExtension, inPriorityLimit);
}

bool ProjectConverterFactory::IsSupportedFileExtension(const velmar::utility::UTF16String& inFilePath) {
  KEELSON_INPUT_CONTRACT(!inFilePath.empty(), "ML::ProjectConverterFactory::IsSupportedFileExtension");
  const velmar::utility::UTF16String extension = Quor::PathUtils::GetExtensionPart(inFilePath);
  IProjectConverterRef converter = CreateBestOpenConverter(extension, kSupportedExtensionPriorityLimit);
  const bool supported = converter.get() != nullptr;
  converter.reset();
  return supported;
}

IProjectConverterRef ProjectConverterFactory::CreateProjectConverter(IProjectConverterModuleRef inConverterModule) {
  KEELSON_INPUT_CONTRACT(inConverterModule != NULL, "ML::ProjectConverterFactory::CreateProjectConverter");
  IProjectConverterModuleRef handedOver(std::move(inConverterModule));
  ProjectConverterModuleRef module(std::move(handedOver));
  return ProjectConverter::Create(std::move(module));
}

IProjectConverterRef ProjectConverterFactory::CreateBestOpenConverter(
    const velmar::utility::UTF16String& inFileExtension, int32_t inPriorityLimit) {
  std::vector<IProjectConverterModuleRef> openModules;
  GetConverterModules(kCanOpen, openModules);
  IProjectConverterRef result;
  if (openModules.empty() || inFileExtension.empty()) return result;

  // Every kept module takes part, not only those that can open now: a
  // module whose open capability was dropped keeps its extension text.
  for (const ProjectConverterModuleRef& module : mModules) {
    const velmar::utility::UTF16String extensions = module->GetSupportedExtensions(kCanOpen);
    if (extensions.empty()) continue;
    if (!ContainsExtension(extensions, inFileExtension)) continue;
    const int32_t priority = module->GetPriority();
    if (!(priority < inPriorityLimit)) continue;
    // Equal priority keeps the earlier module.
    if (result && result->GetPriority() >= priority) continue;
    IProjectConverterRef better = ProjectConverter::Create(module);
    result.swap(better);
  }
  return result;
}

}  // namespace ML
