#include "refhost/Host.h"

#include <chrono>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Gantry.h"
#include "Quor/ClassFactory.h"
#include "refhost/FileIdentity.h"
#include "refhost/PluginDiagnosis.h"
#include "refhost/PluginFramework.h"
#include "services/HostState.h"
#include "services/HostSwitches.h"

namespace refhost {

namespace fs = std::filesystem;

namespace {

// Hosts whose host libraries are started. The importer starts with the
// first and the registrations are dropped with the last, so a second host
// made while one runs does not pull the first one's registrations away.
std::mutex sStartedMutex;
int sStartedHosts = 0;

// One spelling per folder, so a folder named twice is scanned once.
std::string FolderKey(const std::string& inFolder) {
  std::error_code ec;
  fs::path path = fs::weakly_canonical(fs::u8path(inFolder), ec);
  if (ec) path = fs::absolute(fs::u8path(inFolder), ec).lexically_normal();
  std::string key = path.u8string();
  while (key.size() > 1 && (key.back() == '/' || key.back() == '\\')) key.pop_back();
  return key;
}

}  // namespace

struct Host::State {
  std::vector<std::string> folders;
  bool foldersGiven = false;  // passed by the application: each one must be readable
  std::string cacheFile;
  bool headless = false;
  HostOptions probe;  // how new plug-ins are probed
  bool hostLibrariesStarted = false;
  bool moduleStarted = false;
  PluginFramework framework;
  ML::IProjectConverterFactoryRef factory;
};

Host::Host(const HostOptions& inOptions) : mState(new State) {
  mState->foldersGiven = !inOptions.pluginFolders.empty();
  const std::vector<std::string> folders = mState->foldersGiven ? inOptions.pluginFolders : PluginSearchPath();
  std::vector<std::string> seen;
  for (const std::string& folder : folders) {
    std::string key = FolderKey(folder);
    bool duplicate = false;
    for (const std::string& other : seen) duplicate = duplicate || other == key;
    if (duplicate) continue;
    seen.push_back(std::move(key));
    mState->folders.push_back(folder);
  }
  switch (inOptions.cache) {
    case CacheChoice::kDefault:
      mState->cacheFile = DefaultCacheFile();
      break;
    case CacheChoice::kFile:
      mState->cacheFile = inOptions.cacheFile;
      break;
    case CacheChoice::kNone:
      break;
  }
  mState->headless = inOptions.headless;
  mState->probe = inOptions;
}

void Host::Destroy() noexcept {
  delete mState;
  mState = nullptr;
}

bool Host::IsInitialized() const { return mState->moduleStarted; }

const std::vector<std::string>& Host::PluginFolders() const { return mState->folders; }

const std::string& Host::CacheFile() const { return mState->cacheFile; }

void Host::StartHostLibraries() {
  if (mState->hostLibrariesStarted) return;
  {
    std::lock_guard<std::mutex> lock(sStartedMutex);
    if (sStartedHosts++ == 0) Gantry::Initialize();
  }
  if (mState->headless) HostSwitches::sHeadless.store(true);
  mState->hostLibrariesStarted = true;
}

void Host::SetModuleStarted() { mState->moduleStarted = true; }

void Host::ReleaseModules() noexcept {
  // Converters and modules go before the module stops; each module's last
  // release tells its plug-in so.
  mState->factory.reset();
  mState->framework.Clear();
}

void Host::StopHostLibraries() noexcept {
  mState->moduleStarted = false;
  if (!mState->hostLibrariesStarted) return;
  mState->hostLibrariesStarted = false;
  std::lock_guard<std::mutex> lock(sStartedMutex);
  if (--sStartedHosts == 0) {
    // The end of the host's life: the module factory it registered is let
    // go, which releases the modules it still held.
    HostState::Get().DropRegistrations();
    Gantry::Shutdown();
    HostSwitches::sHeadless.store(false);
  }
}

bool Host::Scan(ScanFindings& outFindings, std::string& outError) {
  outFindings = ScanFindings();
  if (!IsInitialized()) {
    outError = "the host is not initialized";
    return false;
  }
  PluginFramework::Options options;
  options.cacheFile = mState->cacheFile;
  options.probeMode =
      mState->probe.inProcessScan ? PluginFramework::ProbeMode::kInProcess : PluginFramework::ProbeMode::kScanner;
  options.scannerProgram = mState->probe.scannerProgram;
  options.scanners = mState->probe.scanners;
  options.probeTimeLimit =
      std::chrono::milliseconds(static_cast<long long>(mState->probe.probeTimeLimitSeconds * 1000 + 0.5));
  if (options.probeTimeLimit.count() < 1) options.probeTimeLimit = std::chrono::milliseconds(1);
  options.rescanFailed = mState->probe.rescanFailed;
  // Default folders that do not exist are simply not there to scan; one
  // the application named is a finding of its own, before the files.
  for (const std::string& folder : mState->folders) {
    if (IsFolder(folder)) {
      options.folders.push_back(folder);
    } else if (mState->foldersGiven) {
      PluginFinding finding;
      finding.path = folder;
      finding.state = PluginState::kNoSuchFolder;
      finding.reason = "no such folder";
      outFindings.plugins.push_back(std::move(finding));
    }
  }
  // Again: the framework keeps the module of every unchanged file, which
  // the factory already holds.
  const bool scanned = mState->framework.Scan(options, outError);

  for (const PluginFramework::Plugin& plugin : mState->framework.Plugins()) {
    PluginFinding finding;
    finding.path = plugin.path;
    finding.state = plugin.state;
    finding.reason = plugin.reason;
    finding.fromCache = plugin.fromCache;
    finding.fileSize = plugin.fileSize;
    finding.modifiedNanoseconds = plugin.modifiedNanoseconds;
    if (plugin.module) {
      finding.module = ML::IProjectConverterModuleRef(plugin.module);
      finding.factoryID = plugin.factoryID;
      finding.properties = plugin.properties;
      if (finding.module && !finding.module->CanOpen() && !finding.module->CanSave()) {
        finding.state = PluginState::kUnusable;
        finding.reason = plugin.reason.empty() ? ExplainUnusableModule(*finding.module) : plugin.reason;
      }
    }
    outFindings.plugins.push_back(std::move(finding));
  }
  outFindings.warnings = mState->framework.Warnings();
  return scanned;
}

ML::IProjectConverterFactory& Host::Factory() {
  if (!IsInitialized()) throw std::logic_error("the host is not initialized");
  if (!mState->factory) {
    mState->factory = ML::IProjectConverterFactoryRef(
        Quor::CreateClassInstanceRef(velmar::utility::Guid(KEELSON_PROJECT_CONVERTER_FACTORY_CLASS_ID)));
    if (!mState->factory) throw std::runtime_error("the module registered no converter factory");
  }
  return *mState->factory;
}

bool Host::ImportableFileTypes(UTF16String& outFilterString, std::set<UTF16String>& outExtensions) {
  Factory();  // the factory exists before the importer asks for its types
  ML::ImportableFileTypeUtils::ProjectConverterFileFilterHandler handler;
  {
    HostState& state = HostState::Get();
    std::lock_guard<std::mutex> lock(state.mMutex);
    handler = state.mFilterHandler;
  }
  if (handler == nullptr) return false;
  // The handler runs without the host's lock: it calls back into the host.
  handler(false, outFilterString, outExtensions);
  return true;
}

}  // namespace refhost
