// The host runtime: what an application links to embed Keelson.
//
//   refhost::Host host;                 // the default folders and cache
//   host.Initialize();                  // the host libraries, then the module
//   refhost::ScanFindings found;
//   std::string error;
//   if (!host.Scan(found, error)) ...   // one finding per plug-in file
//   host.Factory().IsSupportedFileExtension(refhost::FromUTF8(path));
//   ...                                 // the destructor stops everything
//
// Plug-in folders, in order: the folders the application passes; else the
// entries of KEELSON_PLUGIN_PATH (':'-separated, ';' on Windows), then the
// user folder, the local folders, the system folder and the bundled folder:
//   user     $XDG_DATA_HOME/keelson/plugins, else ~/.local/share/keelson/plugins
//            (%LOCALAPPDATA%\keelson\plugins on Windows); a relative
//            XDG_DATA_HOME is ignored
//   local    only for an installation under /usr: /usr/local/lib/keelson/plugins
//            and /usr/local/lib/<multiarch>/keelson/plugins, where plug-ins
//            built and installed locally land; <root>/usr/local/... for a tree
//            unpacked at <root>/usr
//   system   <libdir>/keelson/plugins, found beside this library wherever the
//            installed tree was moved ("..\lib\keelson\plugins" from the DLL's
//            folder on Windows)
//   bundled  <the program's folder>/../plugins
// A folder that appears twice is scanned once. Folders the application
// passes must exist; any other folder that does not exist is passed over.
//
// The module's plumbing, under the application API of refhost/Runtime.h,
// which is what applications embed. One Host object per process at a time
// (Runtime enforces it); use it from one thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "HostAPI.h"
#include "Keelson/IProjectConverterFactory.h"
#include "Keelson/IProjectConverterModule.h"
#include "Keelson/Keelson.h"
#include "Quor/RegistryKey.h"
#include "refhost/PluginState.h"
#include "refhost/TextConversion.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

// One file of a plug-in folder as the last scan saw it.
struct PluginFinding {
  std::string path;  // UTF-8
  PluginState state = PluginState::kNotAConverter;
  std::string reason;                     // why it has this state, in words; see PluginState.h
  bool fromCache = false;                 // known from the cache: the library was not loaded
  ML::IProjectConverterModuleRef module;  // kConverter and kUnusable
  velmar::utility::Guid factoryID;        // the module factory that made the module
  // The properties the module was made from, for a plug-in host process to
  // make the same module without asking the plug-in here.
  Quor::RegistryKey properties;
  // Which file it was when scanned (size, modification time in nanoseconds
  // since 1970), as the cache identifies it.
  uint64_t fileSize = 0;
  int64_t modifiedNanoseconds = 0;
};

struct ScanFindings {
  std::vector<PluginFinding> plugins;  // folders in order, each folder's files by name
  // Problems that did not stop the scan (the cache could not be read or
  // written), one line each, for the application to show as it likes.
  std::vector<std::string> warnings;
};

enum class CacheChoice {
  kDefault,  // DefaultCacheFile()
  kFile,     // HostOptions::cacheFile
  kNone,     // neither read nor written: every plug-in is loaded and asked
};

struct HostOptions {
  std::vector<std::string> pluginFolders;  // UTF-8; empty: PluginSearchPath()
  CacheChoice cache = CacheChoice::kDefault;
  std::string cacheFile;  // UTF-8, with CacheChoice::kFile
  bool headless = false;  // plug-ins may not interact with the user
  // New or changed plug-ins are probed in keelson-plugin-scanner processes
  // (KEELSON_PLUGIN_SCANNER, else <libdir>/../libexec/keelson/; on Windows
  // beside the host's DLLs), so one that aborts, exits or hangs fails alone.
  // true: probe in this process instead, for hosts that cannot start
  // processes; a journal beside the cache remembers a plug-in that ended it.
  bool inProcessScan = false;
  std::string scannerProgram;         // empty: as above
  unsigned scanners = 0;              // side by side; 0: min(4, cores)
  double probeTimeLimitSeconds = 10;  // per plug-in probed
  bool rescanFailed = false;          // probe again every plug-in remembered as failed
};

// The folders scanned when the application passes none, in order (see above).
HOST_API std::vector<std::string> PluginSearchPath();
HOST_API std::string UserPluginFolder();
HOST_API std::vector<std::string> LocalPluginFolders();
HOST_API std::string SystemPluginFolder();
HOST_API std::string BundledPluginFolder();
// $XDG_CACHE_HOME/keelson/plugin-cache (an absolute one; a relative value is
// ignored), else ~/.cache/keelson/plugin-cache
// (%LOCALAPPDATA%\keelson\plugin-cache on Windows); empty when no such
// folder is known.
HOST_API std::string DefaultCacheFile();

class Host {
 public:
  HOST_API explicit Host(const HostOptions& inOptions = HostOptions());
  ~Host() {
    Shutdown();
    Destroy();
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Starts the host libraries, then the module. If the module fails to
  // start, what was started is stopped again and the exception passes on.
  void Initialize() {
    if (IsInitialized()) return;
    StartHostLibraries();
    try {
      ML::Keelson::Initialize();
    } catch (...) {
      StopHostLibraries();
      throw;
    }
    SetModuleStarted();
  }

  // Lets go of every converter module this host holds, stops the module,
  // then the host libraries. Never throws; calling it twice does nothing.
  void Shutdown() noexcept {
    if (!IsInitialized()) return;
    ReleaseModules();
    try {
      ML::Keelson::Shutdown();
    } catch (...) {
      // The module reports its own problems; stopping goes on.
    }
    StopHostLibraries();
  }

  HOST_API bool IsInitialized() const;

  // What this host scans and where its cache lives, resolved when it was
  // made (cache file empty: no cache).
  HOST_API const std::vector<std::string>& PluginFolders() const;
  HOST_API const std::string& CacheFile() const;

  // Scans the plug-in folders (Initialize first); again, picks up what was
  // added and changed since (an unchanged converter keeps its module, which
  // the factory is not given twice). A folder the application passed that
  // does not exist is a finding of its own (kNoSuchFolder), before the
  // files. False, with a message, when a folder cannot be read; what each
  // file scanned turned out to be is in outFindings either way.
  HOST_API bool Scan(ScanFindings& outFindings, std::string& outError);

  // The module's one converter factory (Initialize first; throws
  // std::logic_error otherwise).
  HOST_API ML::IProjectConverterFactory& Factory();

  // The importer's file types: the filter pairs ("description\0patterns\0"...)
  // and the extensions in capitals, from every converter that can open.
  // False when the module's handler is not installed.
  HOST_API bool ImportableFileTypes(velmar::utility::UTF16String& outFilterString,
                                    std::set<velmar::utility::UTF16String>& outExtensions);

 private:
  struct State;

  HOST_API void StartHostLibraries();
  HOST_API void SetModuleStarted();
  HOST_API void ReleaseModules() noexcept;
  HOST_API void StopHostLibraries() noexcept;
  HOST_API void Destroy() noexcept;

  State* mState;
};

}  // namespace refhost
