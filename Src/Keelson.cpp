#include "Keelson/Keelson.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "Contract.h"
#include "Gantry.h"
#include "Keelson/IProjectConverterFactory.h"
#include "Keelson/IProjectConverterModule.h"
#include "ML/PluginSupport.h"
#include "ML/ZephraSupport.h"
#include "ProjectConverter.h"
#include "ProjectConverterFactory.h"
#include "ProjectConverterFileFilterHandler.h"
#include "ProjectConverterPlugin.h"
#include "Quor/ClassFactory.h"
#include "Quor/Exceptions.h"
#include "Quor/InterfaceRef.h"
#include "ScopedRecursiveLock.h"
#include "Statuses.h"
#include "velmar/threads/RecursiveMutex.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

namespace {

// Built when the module is loaded, destroyed when it is unloaded.
const velmar::utility::Guid kProjectConverterFactoryClassID(KEELSON_PROJECT_CONVERTER_FACTORY_CLASS_ID);

// Serialises Initialize and Shutdown; guards the count and the
// registrations. Recursive, so the holder may enter either function again.
velmar::threads::RecursiveMutex sLifecycleMutex;

// Initialize calls not yet balanced by Shutdown. Only read or written while
// sLifecycleMutex is held.
int32_t sInitializeCount = 0;

// The converter suite as registered. Filled just before each registration
// and never freed: the suite registry keeps its address.
ProjectConverterSuite sProjectConverterSuite;

// The component framework's create function for ProjectConverterFactory:
// every request gets the one shared factory.
void CreateProjectConverterFactory(Quor::QuorUnknownRef& outInstance) {
  Quor::InterfaceRef<ProjectConverterFactory> instance = ProjectConverterFactory::GetInstance();
  Quor::QuorUnknownRef root(std::move(instance));
  outInstance = std::move(root);
  instance.reset();
  if (!outInstance) throw Quor::InterfaceNotFoundException();
}

// The component framework's categories function for ProjectConverterFactory.
void GetProjectConverterFactoryCategories(std::vector<velmar::utility::Guid>& outCategories) {
  Quor::QuorGetClassCategories(outCategories);
}

// The default locale's upper case of one unit: a to z become A to Z, every
// other unit stays. toupper is not used: it is undefined for values beyond
// unsigned char, and a locale set by the host would change units 0x80 to
// 0xFF.
char16_t UpperCaseUnit(char16_t inUnit) {
  return (inUnit >= u'a' && inUnit <= u'z') ? static_cast<char16_t>(inUnit - (u'a' - u'A')) : inUnit;
}

}  // namespace

velmar::utility::UTF16String NormalizeFilterExtension(const velmar::utility::UTF16String& inText) {
  velmar::utility::UTF16String copy(inText);
  // Removes the first two units whatever they are: the "*." prefix when the
  // text starts with it.
  if (copy.find(u"*.") != velmar::utility::UTF16String::npos) copy.erase(0, 2);
  for (char16_t& unit : copy) unit = UpperCaseUnit(unit);
  return copy;
}

void ProjectConverterFileFilterHandler(bool /*inUnused*/, velmar::utility::UTF16String& outFilterString,
                                       ImportableFileTypeUtils::ExtensionSet& outExtensions) {
  using String = velmar::utility::UTF16String;
  outFilterString.clear();

  // Usually reaches the factory the framework already holds; if nothing
  // holds it, this constructs an empty one that goes again on return.
  IProjectConverterFactoryRef factory(Quor::CreateClassInstanceRef(kProjectConverterFactoryClassID));
  if (!factory) throw Quor::NullInterfaceException();

  std::vector<IProjectConverterModuleRef> modules;
  factory->GetConverterModules(kCanOpen, modules);
  for (const IProjectConverterModuleRef& module : modules) {
    if (!module) throw Quor::NullInterfaceException();
    if (!module->CanOpen()) continue;
    const String filter = module->GetFileFilterString(kCanOpen);
    outFilterString.append(filter);
    // Both searches cover the whole pair, past its embedded NULs.
    const String::size_type open = filter.find(u'(');
    const String::size_type close = filter.find(u')');
    if (open == String::npos || close == String::npos) continue;
    // A ")" before the "(" leaves the length unbounded: the entry runs to
    // the end of the pair.
    const String::size_type length = close < open ? String::npos : close - open - 1;
    outExtensions.insert(NormalizeFilterExtension(filter.substr(open + 1, length)));
  }
}

namespace Keelson {

int Initialize() {
  // Runs on every call and before the lock is taken, so two calls at once
  // may run it at the same time.
  Gantry::Initialize();
  ScopedRecursiveLock lock(sLifecycleMutex);
  if (sInitializeCount == 0) {
    Quor::ClassFactory::RegisterQuorClass(kProjectConverterFactoryClassID, "kProjectConverterFactoryClassID",
                                          "ProjectConverterFactory", &CreateProjectConverterFactory,
                                          &GetProjectConverterFactoryCategories);

    sProjectConverterSuite.WriteProjectData = &WriteProjectData;
    sProjectConverterSuite.ReadProjectData = &ReadProjectData;
    const int32_t suiteRegistryResult = ZephraSupport::RegisterSuite(
        PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION, &sProjectConverterSuite);
    KEELSON_OUTPUT_CONTRACT(suiteRegistryResult == kStatusSuiteRegistered, "ML::Keelson::Initialize");

    {
      // May take the factory's instance lock inside the lifecycle mutex;
      // never the other way round. The framework takes the reference to the
      // factory's plug-in module face.
      Quor::InterfaceRef<ProjectConverterFactory> instance = ProjectConverterFactory::GetInstance();
      IPluginModuleFactoryRef moduleFactory(std::move(instance));
      RegisterPluginModuleFactory(kProjectConverterModuleFactoryID, std::move(moduleFactory));
    }

    ImportableFileTypeUtils::RegisterProjectConverterFileFilterHandler(&ProjectConverterFileFilterHandler);
  }
  // Raised last, so a registration that throws leaves it unchanged.
  ++sInitializeCount;
  return 0;
}

int Shutdown() {
  ScopedRecursiveLock lock(sLifecycleMutex);
  --sInitializeCount;
  // Only the handler is withdrawn; the class, the suite and the module
  // factory stay registered.
  if (sInitializeCount == 0) ImportableFileTypeUtils::RegisterProjectConverterFileFilterHandler(nullptr);
  Gantry::Shutdown();
  return 0;
}

}  // namespace Keelson

}  // namespace ML
