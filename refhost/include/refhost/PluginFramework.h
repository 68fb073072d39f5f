// The host's plug-in framework: scans plug-in folders, offers each library
// to the registered module factories, has the modules cache their
// properties, and holds every module it was given for as long as it lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "HostAPI.h"
#include "ML/IPluginModule.h"
#include "Quor/InterfaceRef.h"
#include "Quor/RegistryKey.h"
#include "refhost/PluginCache.h"
#include "refhost/PluginState.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

class HOST_API PluginFramework {
 public:
  // Where new or changed plug-in libraries are probed.
  enum class ProbeMode {
    // In keelson-plugin-scanner processes: a plug-in that aborts, exits,
    // hangs or corrupts the heap while probed fails alone. No plug-in
    // library is loaded into this process by a scan.
    kScanner,
    // In this process, for hosts that cannot start processes: a plug-in
    // that ends the host is marked in a journal beside the cache, and the
    // next scan records it as failed instead of probing it again.
    kInProcess,
  };

  struct Options {
    std::vector<std::string> folders;  // scanned in this order
    std::string cacheFile;             // empty: no cache
    ProbeMode probeMode = ProbeMode::kScanner;
    // The scanner program; empty: $KEELSON_PLUGIN_SCANNER, else the one
    // installed beside the host libraries (../libexec/keelson/; on Windows
    // the host's DLL folder).
    std::string scannerProgram;
    unsigned scanners = 0;  // scanners side by side; 0: min(4, cores)
    std::chrono::milliseconds probeTimeLimit{10000};
    // Probe again every plug-in remembered as failed (a user who installed
    // what one lacked).
    bool rescanFailed = false;
  };

  // One file of a plug-in folder as the last scan saw it.
  struct Plugin {
    std::string path;  // UTF-8
    PluginState state = PluginState::kNotAConverter;
    std::string reason;                            // in words, for every state but kConverter
    bool fromCache = false;                        // known from the cache, the library was not loaded
    Quor::InterfaceRef<ML::IPluginModule> module;  // kConverter
    velmar::utility::Guid factoryID;               // the module factory that made it
    Quor::RegistryKey properties;                  // what the module was made from (the cache's values)
    // Which file it was: a later scan that finds the same keeps the module.
    uint64_t fileSize = 0;
    int64_t modifiedNanoseconds = 0;
    uint64_t fileID = 0;
    int64_t changedNanoseconds = 0;
  };

  // The plug-in host program: inConfigured, else $KEELSON_PLUGIN_SCANNER,
  // else the one installed beside the host libraries.
  static std::string ScannerProgram(const std::string& inConfigured);

  PluginFramework() = default;
  ~PluginFramework();
  PluginFramework(const PluginFramework&) = delete;
  PluginFramework& operator=(const PluginFramework&) = delete;

  // Scans the folders. False, with a message, when a folder cannot be read
  // (the others are scanned all the same).
  // What became of each file is in Plugins(); problems with the cache go to
  // Warnings() (one line each) and do not stop the scan. Nothing is printed.
  //
  // Scanning again picks up the files added and changed since. A converter
  // file found unchanged keeps the module it had, which is not offered to
  // its factory a second time; a changed one gets a new module.
  bool Scan(const Options& inOptions, std::string& outError);

  const std::vector<Plugin>& Plugins() const { return mPlugins; }
  const std::vector<std::string>& Warnings() const { return mWarnings; }

  // Lets go of every module (the end of the host's life).
  void Clear();

  // The finding's state for what the cache remembers, and back.
  static PluginState StateOf(PluginCache::State inState);

  // The platform's suffix of plug-in library files (".so", ".dll").
  static const char* LibrarySuffix();

 private:
  struct Pending;
  void FromCache(Pending& ioFile, PluginCache& inCache, bool inRescanFailed);
  static bool FromEarlierScan(Pending& ioFile, std::vector<Plugin>& ioEarlier);
  void ProbeInProcess(std::vector<Pending*>& ioFiles, const std::string& inJournalFile);
  // True when it had to probe some files in this process instead (the
  // scanner could not be started).
  bool ProbeInScanners(std::vector<Pending*>& ioFiles, const Options& inOptions, const std::string& inJournalFile);
  void Record(Pending& ioFile, PluginCache& ioCache, bool& ioCacheChanged);

  std::vector<Plugin> mPlugins;
  std::vector<std::string> mWarnings;
};

}  // namespace refhost
