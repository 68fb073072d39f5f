// The factory keeps one list of modules for the life of its instance, and it
// only grows; the benchmarks run with 10, then 100, then 1000 modules,
// topping the list up before each size. The modules are real ones, made by
// the factory for the bench plug-in's library and filled from a registry key
// the way the plug-in framework fills them from its cache, so none of the
// 1000 needs its library loaded.
#include "LookupBench.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "Keelson/IProjectConverterFactory.h"
#include "ML/IPluginModule.h"
#include "ProjectConverterFactory.h"
#include "Quor/RegistryKey.h"
#include "refhost/TestHooks.h"

namespace keelson_bench {

namespace {

constexpr int kSizes[] = {10, 100, 1000};

// Module i opens "xNNNNN" (its number in five digits) and, like every
// module, "kbench": an extension list too long for the string's inline
// storage, as real lists are. No "xNNNNN" is part of another module's list.
UTF16String Extension(int inIndex) {
  char text[16];
  std::snprintf(text, sizeof text, "x%05d", inIndex);
  return refhost::FromUTF8(text);
}
UTF16String ExtensionList(int inIndex) { return Extension(inIndex) + u";kbench"; }

// The extension looked for: a module in the first ten, so every size has
// exactly one match and the walk over the rest is what grows.
constexpr int kSoughtModule = 5;

Quor::InterfaceRef<ML::ProjectConverterFactory>& Factory() {
  static Quor::InterfaceRef<ML::ProjectConverterFactory> factory = [] {
    InitializeModuleOnce();
    return ML::ProjectConverterFactory::GetInstance();
  }();
  return factory;
}

int& ModulesAdded() {
  static int added = 0;
  return added;
}

void AddModule(int inIndex) {
  const UTF16String description = u"Bench project";
  const UTF16String extension = ExtensionList(inIndex);
  UTF16String filter = description;
  filter.push_back(u'\0');
  filter += extension;
  filter.push_back(u'\0');

  Quor::RegistryKey key;
  key.SetUInt32Value(u"CanOpen", 1);
  key.SetUInt32Value(u"OpenHasSetup", 0);
  key.SetStringValue(u"OpenFormatDescription", description);
  key.SetStringValue(u"OpenSupportedExtensions", extension);
  key.SetStringValue(u"OpenDisplayName", u"Bench " + Extension(inIndex));
  key.SetUInt32Value(u"OpenPriority", static_cast<uint32_t>(inIndex % 7));
  key.SetStringValue(u"OpenFileFilterString", filter);
  key.SetUInt32Value(u"CanSave", 0);

  ML::IPluginModuleFactory& factory = *Factory();
  ML::IPluginModuleRef module =
      factory.CreatePluginModule(refhost::OpenPluginLibrary(refhost::FromUTF8(BenchPluginPath())));
  if (!module || module->ReadProperties(key) < 0) throw std::runtime_error("a module could not read its key");
  factory.AddPluginModule(module);
}

// Tops the factory's list up to inCount modules; false if it already holds
// more (the sizes run in ascending order).
bool EnsureModules(int inCount) {
  int& added = ModulesAdded();
  if (added > inCount) return false;
  for (; added < inCount; ++added) AddModule(added);
  return true;
}

void CreateOpenConverterForExtension(benchmark::State& state, int inModules) {
  if (!EnsureModules(inModules)) {
    state.SkipWithError("the factory already holds more modules");
    return;
  }
  ML::IProjectConverterFactory& factory = *Factory();
  const UTF16String extension = Extension(kSoughtModule);
  for (auto _ : state) {
    ML::IProjectConverterRef converter =
        factory.CreateOpenConverterForExtension(extension, ML::kSupportedExtensionPriorityLimit);
    if (!converter) {
      state.SkipWithError("no converter found");
      break;
    }
  }
  state.counters["modules"] = inModules;
}

void IsSupportedFileExtension(benchmark::State& state, int inModules) {
  if (!EnsureModules(inModules)) {
    state.SkipWithError("the factory already holds more modules");
    return;
  }
  ML::IProjectConverterFactory& factory = *Factory();
  const UTF16String path = u"/projects/Song." + Extension(kSoughtModule);
  for (auto _ : state) {
    if (!factory.IsSupportedFileExtension(path)) {
      state.SkipWithError("the extension is not supported");
      break;
    }
  }
  state.counters["modules"] = inModules;
}

}  // namespace

void RegisterLookupBenchmarks(int inRepetitions) {
  for (int modules : kSizes) {
    benchmark::RegisterBenchmark(("lookup/CreateOpenConverterForExtension/" + std::to_string(modules)).c_str(),
                                 CreateOpenConverterForExtension, modules)
        ->Repetitions(inRepetitions)
        ->MinTime(0.05)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("lookup/IsSupportedFileExtension/" + std::to_string(modules)).c_str(),
                                 IsSupportedFileExtension, modules)
        ->Repetitions(inRepetitions)
        ->MinTime(0.05)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace keelson_bench
