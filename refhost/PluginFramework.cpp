#include "refhost/PluginFramework.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "HostState.h"
#include "HostSwitches.h"
#include "ML/IPluginModuleFactory.h"
#include "PluginFolder.h"
#include "refhost/PluginLibrary.h"
#include "refhost/TextConversion.h"
#include "velmar/utility/exceptions/SEHFilter.h"

namespace refhost {

namespace fs = std::filesystem;

namespace {

struct FactoryEntry {
  velmar::utility::Guid id;
  ML::IPluginModuleFactoryRef factory;
};

std::vector<FactoryEntry> CurrentFactories() {
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  std::vector<FactoryEntry> factories;
  for (const auto& entry : state.mModuleFactories) factories.push_back({entry.first, entry.second});
  return factories;
}

// Crash reports shown so far: a probe that raised one crashed.
uint32_t CrashReportCount() { return HostSwitches::sCrashReportCount.load(std::memory_order_acquire); }

uint32_t LastFaultCode() { return HostSwitches::sLastFilterCode.load(std::memory_order_relaxed); }

const char kNoEntryPoint[] = "exports no xProjectConverterEntry";

std::string Hex32(uint32_t inValue) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", inValue);
  return text;
}

}  // namespace

const char* PluginFramework::LibrarySuffix() {
#if defined(_WIN32)
  return ".dll";
#else
  return ".so";
#endif
}

PluginFramework::~PluginFramework() { Clear(); }

void PluginFramework::Clear() {
  mPlugins.clear();
  mWarnings.clear();
}

PluginState PluginFramework::StateOf(PluginCache::State inState) {
  switch (inState) {
    case PluginCache::State::kModule:
      return PluginState::kConverter;
    case PluginCache::State::kCrashed:
      return PluginState::kCrashed;
    case PluginCache::State::kLoadFailed:
      return PluginState::kCannotLoad;
    case PluginCache::State::kNotAModule:
    default:
      return PluginState::kNotAConverter;
  }
}

bool PluginFramework::Scan(const Options& inOptions, std::string& outError) {
  mWarnings.clear();
  PluginCache cache;
  bool cacheChanged = false;
  // Why the cache could not be used; said once the scan knows whether it
  // could be rebuilt, so that one cache problem is one line.
  std::string unusableCache;
  if (!inOptions.cacheFile.empty()) {
    if (!cache.Load(inOptions.cacheFile, unusableCache)) {
      if (unusableCache.empty()) unusableCache = "unreadable";
      cacheChanged = true;
    }
  }

  for (const std::string& folder : inOptions.folders) {
    std::error_code ec;
    const fs::path folderPath = fs::absolute(fs::u8path(folder), ec);
    if (!fs::is_directory(folderPath, ec)) {
      outError = "plug-in folder " + folder + " is not a readable folder";
      return false;
    }
    std::vector<PluginFolder::File> files;
    std::vector<std::string> others;
    std::string listError;
    if (!PluginFolder::List(folderPath.u8string(), LibrarySuffix(), files, listError, &others)) {
      outError = "cannot read plug-in folder " + folder + ": " + listError;
      return false;
    }
    const size_t first = mPlugins.size();
    for (const PluginFolder::File& file : files)
      ScanFile(file.path, file.size, file.modifiedNanoseconds, file.fileID, file.changedNanoseconds, cache,
               cacheChanged);
    // Files that are no libraries are findings too, in their place by name.
    for (std::string& other : others) {
      Plugin plugin;
      plugin.path = std::move(other);
      plugin.state = PluginState::kNotALibrary;
      plugin.reason = std::string("no ") + LibrarySuffix() + " suffix";
      mPlugins.push_back(std::move(plugin));
    }
    if (!others.empty()) {
      std::stable_sort(mPlugins.begin() + static_cast<std::ptrdiff_t>(first), mPlugins.end(),
                       [](const Plugin& a, const Plugin& b) { return a.path < b.path; });
    }
  }

  if (!inOptions.cacheFile.empty() && cacheChanged) {
    // Entries of files that are gone would only grow the file.
    cache.RemoveIf([](const PluginCache::Entry& e) {
      std::error_code ec;
      std::string path;
      return !UTF16ToNativePath(e.path, path) || !fs::exists(fs::u8path(path), ec);
    });
    std::string reason;
    const bool saved = cache.Save(inOptions.cacheFile, reason);
    if (!unusableCache.empty()) {
      mWarnings.push_back("ignoring plug-in cache " + inOptions.cacheFile + " (" + unusableCache + "); " +
                          (saved ? std::string("rebuilt it") : "cannot rebuild it: " + reason));
    } else if (!saved) {
      mWarnings.push_back("cannot write plug-in cache: " + reason);
    }
  }
  return true;
}

void PluginFramework::ScanFile(const std::string& inPath, uint64_t inSize, int64_t inModified, uint64_t inFileID,
                               int64_t inChanged, PluginCache& ioCache, bool& ioCacheChanged) {
  UTF16String widePath;
  if (!NativePathToUTF16(inPath, widePath)) {
    mWarnings.push_back("skipping plug-in " + inPath + ": its name has no UTF-16 form");
    return;
  }
  PluginCache::Entry* cached = ioCache.FindCurrent(widePath, inSize, inModified, inFileID, inChanged);

  Plugin plugin;
  plugin.path = inPath;

  // Known and unchanged: a library that was no module, crashed or failed to
  // load is not touched again until its file changes.
  if (cached != nullptr && cached->state != PluginCache::State::kModule) {
    plugin.state = StateOf(cached->state);
    plugin.reason = cached->state == PluginCache::State::kNotAModule ? kNoEntryPoint : cached->reason;
    plugin.fromCache = true;
    mPlugins.push_back(std::move(plugin));
    return;
  }

  PluginCache::Entry entry;
  entry.path = widePath;
  entry.fileSize = inSize;
  entry.modifiedNanoseconds = inModified;
  entry.fileID = inFileID;
  entry.changedNanoseconds = inChanged;
  entry.state = PluginCache::State::kNotAModule;

  for (const FactoryEntry& factory : CurrentFactories()) {
    if (cached != nullptr && cached->factoryID == factory.id) {
      // The module learns its properties from the cache; nothing is loaded.
      ML::IPluginModuleRef module = factory.factory->CreatePluginModule(OpenPluginLibrary(widePath));
      if (module && module->ReadProperties(cached->key) >= 0) {
        factory.factory->AddPluginModule(module);
        plugin.state = PluginState::kConverter;
        plugin.fromCache = true;
        plugin.module = std::move(module);
        mPlugins.push_back(std::move(plugin));
        return;
      }
    }

    // Probe: the factory loads the library and, if it is its kind, makes a
    // module that asks the plug-in at once; the module then stores what it
    // learnt in a fresh key.
    ML::IPluginLibraryRef library = OpenPluginLibrary(widePath);
    const size_t crashesBefore = CrashReportCount();
    int32_t status = ML::kProbeStatusNotMine;
    ML::IPluginModuleRef module = factory.factory->ProbePluginLibrary(library, nullptr, status);
    if (!module) {
      const std::string loadError = static_cast<PluginLibrary*>(library.get())->LoadError();
      if (loadError.empty()) continue;  // not this factory's kind; another one may want it
      entry.state = PluginCache::State::kLoadFailed;
      entry.reason = loadError;
      break;
    }

    // A plug-in that faulted while probed is not asked again: asking would
    // only crash it once more.
    bool stored = false;
    if (CrashReportCount() == crashesBefore) {
      Quor::RegistryKey key;
      bool written = false;
      const int32_t writeStatus = module->WriteProperties(key, written);
      stored = writeStatus >= 0 && written;
      if (stored) entry.key = key;
    }
    if (CrashReportCount() != crashesBefore) {
      entry.state = PluginCache::State::kCrashed;
      entry.reason = "crashed in selector 0 (exception " + Hex32(LastFaultCode()) + ")";
    } else {
      entry.state = PluginCache::State::kModule;
      entry.factoryID = factory.id;
      plugin.module = module;
    }
    factory.factory->AddPluginModule(std::move(module));
    plugin.state = StateOf(entry.state);
    plugin.reason = entry.reason;
    mPlugins.push_back(std::move(plugin));
    // Properties that could not be stored leave the file out of the cache,
    // so the next run asks the plug-in again.
    if (entry.state != PluginCache::State::kModule || stored) {
      ioCache.Put(std::move(entry));
      ioCacheChanged = true;
    }
    return;
  }

  plugin.state = StateOf(entry.state);
  plugin.reason = entry.state == PluginCache::State::kNotAModule ? kNoEntryPoint : entry.reason;
  mPlugins.push_back(std::move(plugin));
  ioCache.Put(std::move(entry));
  ioCacheChanged = true;
}

}  // namespace refhost
