#include "refhost/PluginFramework.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "ML/IPluginModuleFactory.h"
#include "ML/PluginSupport.h"
#include "ProbeJournal.h"
#include "ScannerPool.h"
#include "platform/PluginFolder.h"
#include "platform/ScannerProcess.h"
#include "refhost/FileIdentity.h"
#include "refhost/PluginCrashes.h"
#include "refhost/PluginDiagnosis.h"
#include "refhost/PluginLibrary.h"
#include "refhost/PluginProber.h"
#include "refhost/TextConversion.h"
#include "services/HostState.h"

namespace refhost {

namespace fs = std::filesystem;

namespace {

using State = PluginCache::State;

const char kNoEntryPoint[] = "exports no xProjectConverterEntry";

ML::IPluginModuleFactoryRef FindFactory(const velmar::utility::Guid& inID) {
  for (const auto& registered : HostState::Get().ModuleFactories())
    if (registered.first == inID) return registered.second;
  return ML::IPluginModuleFactoryRef();
}

}  // namespace

// One plug-in file on its way through the scan: known from the cache, or
// probed and then recorded.
struct PluginFramework::Pending {
  PluginFolder::File file;
  UTF16String widePath;
  bool known = false;    // the cache answered
  bool earlier = false;  // an earlier scan's converter, unchanged: its module stays as it was
  Plugin plugin;         // what the listing will show
  // A probe's findings, to be recorded.
  PluginProber::Outcome outcome;
  bool remember = true;
};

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
    case PluginCache::State::kScannerDied:
      return PluginState::kScannerEnded;
    case PluginCache::State::kTimedOut:
      return PluginState::kTimedOut;
    case PluginCache::State::kThrew:
      return PluginState::kThrew;
    case PluginCache::State::kHostEnded:
      return PluginState::kEndedHost;
    case PluginCache::State::kBadAnswer:
      return PluginState::kBadAnswer;
    case PluginCache::State::kNotAModule:
    default:
      return PluginState::kNotAConverter;
  }
}

bool PluginFramework::Scan(const Options& inOptions, std::string& outError) {
  mWarnings.clear();
  std::vector<Plugin> earlier = std::move(mPlugins);
  mPlugins.clear();
  PluginCache cache;
  bool cacheChanged = false;
  // Why the cache could not be used; said once the scan knows whether it
  // could be rebuilt, so that one cache problem is one line.
  std::string unusableCache;
  const std::string journalFile =
      inOptions.cacheFile.empty() ? std::string() : ProbeJournal::PathFor(inOptions.cacheFile);
  bool journalHadMarks = false;
  if (!inOptions.cacheFile.empty()) {
    if (!cache.Load(inOptions.cacheFile, unusableCache)) {
      if (unusableCache.empty()) unusableCache = "unreadable";
      cacheChanged = true;
    }
    // A probe that began and never ended took its host with it: that
    // plug-in is remembered as failed, not probed again.
    for (ProbeJournal::Mark& mark : ProbeJournal::Unfinished(journalFile)) {
      journalHadMarks = true;
      PluginCache::Entry entry;
      entry.path = std::move(mark.path);
      entry.fileSize = mark.fileSize;
      entry.modifiedNanoseconds = mark.modifiedNanoseconds;
      entry.fileID = mark.fileID;
      entry.changedNanoseconds = mark.changedNanoseconds;
      entry.state = State::kHostEnded;
      entry.reason = "the host ended while probing it";
      cache.Put(std::move(entry));
      cacheChanged = true;
    }
  }

  std::vector<Pending> files;
  bool allRead = true;
  // A folder named twice, by whatever spelling (a link, its case, its 8.3
  // short name, the "\\?\" form), is scanned once: by what the system
  // says it is, not by its name.
  std::vector<FolderID> scanned;
  for (const std::string& folder : inOptions.folders) {
    const std::string folderPath = AbsolutePath(folder);
    // A folder that cannot be read is said, and the others are scanned.
    FolderID id;
    if (!IsFolder(folderPath, &id)) {
      if (allRead) outError = "plug-in folder " + folder + " is not a readable folder";
      allRead = false;
      continue;
    }
    if (id.fileID != 0 && std::find(scanned.begin(), scanned.end(), id) != scanned.end()) continue;
    scanned.push_back(id);
    std::vector<PluginFolder::File> listed;
    std::vector<std::string> others;
    std::string listError;
    if (!PluginFolder::List(folderPath, LibrarySuffix(), listed, listError, &others)) {
      if (allRead) outError = "cannot read plug-in folder " + folder + ": " + listError;
      allRead = false;
      continue;
    }
    const size_t first = files.size();
    for (PluginFolder::File& file : listed) {
      Pending pending;
      if (!NativePathToUTF16(file.path, pending.widePath)) {
        mWarnings.push_back("skipping plug-in " + file.path + ": its name has no UTF-16 form");
        continue;
      }
      if (!file.sameNameAs.empty()) {
        // Its own file, which the loader cannot load beside the other in
        // any process: said in each scan, never probed, never remembered,
        // so that it is not blamed for what the loader does.
        pending.known = true;
        pending.plugin.path = file.path;
        pending.plugin.state = PluginState::kCannotLoad;
        pending.plugin.reason = "its name differs from " + file.sameNameAs +
                                "'s only in case, and Windows loads one library for both names";
      }
      pending.file = std::move(file);
      files.push_back(std::move(pending));
    }
    // Files that are no libraries are findings too, in their place by name.
    for (std::string& other : others) {
      Pending pending;
      pending.known = true;
      pending.plugin.path = std::move(other);
      pending.plugin.state = PluginState::kNotALibrary;
      pending.plugin.reason = std::string("no ") + LibrarySuffix() + " suffix";
      pending.file.path = pending.plugin.path;
      files.push_back(std::move(pending));
    }
    if (!others.empty()) {
      std::stable_sort(files.begin() + static_cast<std::ptrdiff_t>(first), files.end(),
                       [](const Pending& a, const Pending& b) { return a.file.path < b.file.path; });
    }
  }

  std::vector<Pending*> toProbe;
  for (Pending& file : files) {
    if (file.known) continue;  // not a library
    if (FromEarlierScan(file, earlier)) continue;
    FromCache(file, cache, inOptions.rescanFailed);
    if (!file.known) toProbe.push_back(&file);
  }
  bool probedHere = false;
  if (!toProbe.empty()) {
    probedHere = inOptions.probeMode == ProbeMode::kInProcess;
    if (probedHere)
      ProbeInProcess(toProbe, journalFile);
    else
      probedHere = ProbeInScanners(toProbe, inOptions, journalFile);
  }
  // Recorded in the order of the files, so the listing, the factory's
  // modules and the cache do not depend on how the probes were run.
  for (Pending& file : files) Record(file, cache, cacheChanged);

  if (!inOptions.cacheFile.empty() && cacheChanged) {
    // Entries of files that are gone would only grow the file.
    cache.RemoveIf([](const PluginCache::Entry& e) {
      std::string path;
      return !UTF16ToNativePath(e.path, path) || !StampOf(path).exists;
    });
    std::string reason;
    const bool saved = cache.Save(inOptions.cacheFile, reason);
    if (!unusableCache.empty()) {
      mWarnings.push_back("ignoring plug-in cache " + inOptions.cacheFile + " (" + unusableCache + "); " +
                          (saved ? std::string("rebuilt it") : "cannot rebuild it: " + reason));
    } else if (!saved) {
      mWarnings.push_back("cannot write plug-in cache: " + reason);
    }
    // The cache now holds what the journal marked.
    if (saved && (journalHadMarks || probedHere)) ProbeJournal::Remove(journalFile);
  }
  return allRead;
}

bool PluginFramework::FromEarlierScan(Pending& ioFile, std::vector<Plugin>& ioEarlier) {
  for (Plugin& plugin : ioEarlier) {
    if (plugin.path != ioFile.file.path || !plugin.module) continue;
    if (plugin.fileSize != ioFile.file.size || plugin.modifiedNanoseconds != ioFile.file.modifiedNanoseconds ||
        plugin.fileID != ioFile.file.fileID || plugin.changedNanoseconds != ioFile.file.changedNanoseconds)
      return false;
    ioFile.plugin = std::move(plugin);
    ioFile.plugin.fromCache = true;
    ioFile.known = true;
    ioFile.earlier = true;
    return true;
  }
  return false;
}

void PluginFramework::FromCache(Pending& ioFile, PluginCache& inCache, bool inRescanFailed) {
  PluginCache::Entry* cached = inCache.FindCurrent(ioFile.widePath, ioFile.file.size, ioFile.file.modifiedNanoseconds,
                                                   ioFile.file.fileID, ioFile.file.changedNanoseconds);
  if (cached == nullptr) return;
  Plugin& plugin = ioFile.plugin;
  plugin.path = ioFile.file.path;
  plugin.fromCache = true;
  if (cached->state != State::kModule) {
    // Known and unchanged: a library that was no module or failed is not
    // touched again until its file changes, unless asked to.
    if (inRescanFailed && PluginCache::IsFailure(cached->state)) return;
    plugin.state = StateOf(cached->state);
    plugin.reason = cached->state == State::kNotAModule && cached->reason.empty() ? kNoEntryPoint : cached->reason;
    ioFile.known = true;
    return;
  }
  // The module learns its properties from the cache; nothing is loaded.
  ML::IPluginModuleFactoryRef factory = FindFactory(cached->factoryID);
  if (!factory) return;
  ML::IPluginModuleRef module = factory->CreatePluginModule(OpenPluginLibrary(ioFile.widePath));
  if (!module || module->ReadProperties(cached->key) < 0) return;
  plugin.state = PluginState::kConverter;
  plugin.reason = NotedUnusableReason(cached->key);
  plugin.module = std::move(module);
  plugin.factoryID = cached->factoryID;
  plugin.properties = cached->key;
  ioFile.outcome.factory = std::move(factory);
  ioFile.known = true;
}

void PluginFramework::ProbeInProcess(std::vector<Pending*>& ioFiles, const std::string& inJournalFile) {
  ProbeJournal journal;
  bool journalWorks = !inJournalFile.empty();
  for (Pending* file : ioFiles) {
    if (journalWorks) {
      std::string error;
      journalWorks = journal.Begin(inJournalFile,
                                   {file->widePath, file->file.size, file->file.modifiedNanoseconds, file->file.fileID,
                                    file->file.changedNanoseconds},
                                   error);
      if (!journalWorks) mWarnings.push_back(error + "; plug-ins that end the host will not be remembered");
    }
    file->outcome = PluginProber::Probe(file->widePath);
    if (journalWorks) journal.End(file->widePath);
  }
}

bool PluginFramework::ProbeInScanners(std::vector<Pending*>& ioFiles, const Options& inOptions,
                                      const std::string& inJournalFile) {
  ScannerPool::Settings settings;
  settings.program = ScannerProgram(inOptions.scannerProgram);
  settings.timeLimit = inOptions.probeTimeLimit;
  settings.scanners = inOptions.scanners;
  if (settings.scanners == 0) settings.scanners = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<UTF16String> paths;
  for (const Pending* file : ioFiles) paths.push_back(file->widePath);
  std::vector<ScannerPool::Result> results = ScannerPool(settings).ProbeAll(paths);
  // The files no scanner could take (it cannot be started) are probed here
  // instead, with the journal, and the scanner's trouble is said once.
  std::vector<Pending*> here;
  std::string problem;
  for (size_t i = 0; i < ioFiles.size(); ++i) {
    if (!results[i].remember) {
      if (problem.empty()) problem = results[i].outcome.entry.reason;
      here.push_back(ioFiles[i]);
      continue;
    }
    ioFiles[i]->outcome.entry = std::move(results[i].outcome.entry);
    ioFiles[i]->outcome.stored = results[i].outcome.stored;
    // A crash the scanner caught is reported here, once, as one in this
    // process would be: the scanner's own report went nowhere.
    if (ioFiles[i]->outcome.entry.state == State::kCrashed) {
      const PluginFileInUse inUse(ioFiles[i]->file.path);
      ML::ShowPluginCrashReportDialog("ProjectConverter", UTF16String());
    }
  }
  if (here.empty()) return false;
  mWarnings.push_back(problem + "; probing new plug-ins in this process instead");
  ProbeInProcess(here, inJournalFile);
  return true;
}

void PluginFramework::Record(Pending& ioFile, PluginCache& ioCache, bool& ioCacheChanged) {
  Plugin& plugin = ioFile.plugin;
  const auto stamp = [&ioFile](Plugin& ioPlugin) {
    ioPlugin.fileSize = ioFile.file.size;
    ioPlugin.modifiedNanoseconds = ioFile.file.modifiedNanoseconds;
    ioPlugin.fileID = ioFile.file.fileID;
    ioPlugin.changedNanoseconds = ioFile.file.changedNanoseconds;
  };
  stamp(plugin);
  if (ioFile.known) {
    if (plugin.module && !ioFile.earlier) ioFile.outcome.factory->AddPluginModule(plugin.module);
    mPlugins.push_back(std::move(plugin));
    return;
  }
  PluginCache::Entry& entry = ioFile.outcome.entry;
  entry.path = ioFile.widePath;
  entry.fileSize = ioFile.file.size;
  entry.modifiedNanoseconds = ioFile.file.modifiedNanoseconds;
  entry.fileID = ioFile.file.fileID;
  entry.changedNanoseconds = ioFile.file.changedNanoseconds;
  plugin = Plugin();
  plugin.path = ioFile.file.path;
  stamp(plugin);

  ML::IPluginModuleFactoryRef factory;
  ML::IPluginModuleRef module;
  if (entry.state == State::kModule) {
    factory = FindFactory(entry.factoryID);
    if (ioFile.outcome.module) {
      // Probed here: the module that asked the plug-in stays.
      module = std::move(ioFile.outcome.module);
    } else if (factory && ioFile.outcome.stored) {
      // Probed by a scanner: the module is made from what it found, as a
      // warm scan would, and the library stays unloaded.
      module = factory->CreatePluginModule(OpenPluginLibrary(ioFile.widePath));
      if (module && module->ReadProperties(entry.key) < 0) module.reset();
    }
    if (!factory || !module) {
      entry.state = State::kBadAnswer;
      entry.reason = factory ? "the scanner's properties of it cannot be read"
                             : "the scanner named a module factory this host does not have";
      entry.factoryID = velmar::utility::Guid();
      entry.key.Clear();
      ioFile.outcome.stored = false;
    }
  }

  plugin.state = StateOf(entry.state);
  plugin.reason = entry.state == State::kNotAModule && entry.reason.empty() ? kNoEntryPoint : entry.reason;
  if (entry.state == State::kModule && plugin.reason.empty()) plugin.reason = NotedUnusableReason(entry.key);
  if (module) {
    factory->AddPluginModule(module);
    plugin.module = std::move(module);
    plugin.factoryID = entry.factoryID;
    plugin.properties = entry.key;
  }
  mPlugins.push_back(std::move(plugin));
  // Properties that could not be stored leave the file out of the cache,
  // so the next run asks the plug-in again; so do failures that were the
  // host's and not the plug-in's.
  if (!ioFile.remember || (entry.state == State::kModule && !ioFile.outcome.stored)) return;
  ioCache.Put(std::move(entry));
  ioCacheChanged = true;
}

std::string PluginFramework::ScannerProgram(const std::string& inConfigured) {
  if (!inConfigured.empty()) return inConfigured;
  if (const char* program = std::getenv("KEELSON_PLUGIN_SCANNER"); program != nullptr && *program != '\0')
    return program;
  std::string installed = ScannerProcess::InstalledProgram();
#if defined(_WIN32)
  if (!installed.empty()) installed += ".exe";
#endif
  return installed;
}

}  // namespace refhost
