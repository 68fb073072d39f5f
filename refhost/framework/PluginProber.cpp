#include "refhost/PluginProber.h"

#include "CrashWatch.h"
#include "refhost/FaultNames.h"
#include "refhost/PluginCrashes.h"
#include "refhost/PluginDiagnosis.h"
#include "refhost/PluginLibrary.h"
#include "refhost/TextConversion.h"
#include "services/HostState.h"

namespace refhost {

PluginProber::Outcome PluginProber::Probe(const velmar::utility::UTF16String& inPath) {
  Outcome outcome;
  outcome.entry.path = inPath;
  outcome.entry.state = PluginCache::State::kNotAModule;

  std::string fileInUse;
  UTF16ToNativePath(inPath, fileInUse);
  const PluginFileInUse inUse(fileInUse);  // a crash report names the file
  for (const auto& registered : HostState::Get().ModuleFactories()) {
    const ML::IPluginModuleFactoryRef& factory = registered.second;
    // The framework keeps its own reference to the concrete object, so it
    // can ask why loading failed without asking the factory's copy.
    Quor::InterfaceRef<PluginLibrary> library = Quor::InterfaceRef<PluginLibrary>::Adopt(new PluginLibrary(inPath));
    outcome.library = ML::IPluginLibraryRef(library);
    const CrashWatch watch;
    ML::IPluginModuleRef module;
    bool stored = false;
    try {
      int32_t status = ML::kProbeStatusNotMine;
      module = factory->ProbePluginLibrary(ML::IPluginLibraryRef(library), nullptr, status);
      // A plug-in that faulted while probed is not asked again: asking would
      // only crash it once more.
      if (module && !watch.Crashed()) {
        Quor::RegistryKey key;
        bool written = false;
        stored = module->WriteProperties(key, written) >= 0 && written;
        // The module keeps what it was told until it is destroyed; the key
        // keeps only what a usable module needs.
        if (stored) {
          const ML::IProjectConverterModuleRef converter(module);
          if (converter) {
            const std::string why = ExplainUnusableModule(*converter);
            if (!why.empty()) NoteUnusableReason(key, why);
          }
          outcome.entry.key = std::move(key);
        }
      }
    } catch (...) {
      // Only selector 0 runs while a library is probed.
      outcome.entry.state = PluginCache::State::kThrew;
      outcome.entry.reason = "threw an exception in selector 0";
      outcome.entry.key.Clear();
      return outcome;
    }
    if (watch.Crashed()) {
      outcome.entry.state = PluginCache::State::kCrashed;
      outcome.entry.reason =
          "crashed while asked what it can do (probe): " + DescribeFault(CrashWatch::LastFaultCode());
      outcome.entry.key.Clear();
      outcome.faulted = true;
      return outcome;
    }
    if (!module) {
      const std::string loadError = library->LoadError();
      if (loadError.empty()) continue;  // not this factory's kind; another one may want it
      outcome.entry.state = PluginCache::State::kLoadFailed;
      outcome.entry.reason = loadError;
      return outcome;
    }
    outcome.entry.state = PluginCache::State::kModule;
    outcome.entry.factoryID = registered.first;
    outcome.stored = stored;
    outcome.module = std::move(module);
    outcome.factory = factory;
    return outcome;
  }
  // No factory wanted it. A library may hold the entry point under a C++
  // name, exported or not: its author is told what to declare.
  std::string nativePath;
  if (UTF16ToNativePath(inPath, nativePath)) outcome.entry.reason = EntryPointAdvice(nativePath);
  return outcome;
}

}  // namespace refhost
