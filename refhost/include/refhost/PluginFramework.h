// The host's plug-in framework: scans plug-in folders, offers each library
// to the registered module factories, has the modules cache their
// properties, and holds every module it was given for as long as it lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostAPI.h"
#include "ML/IPluginModule.h"
#include "Quor/InterfaceRef.h"
#include "refhost/PluginCache.h"
#include "refhost/PluginState.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

class HOST_API PluginFramework {
 public:
  struct Options {
    std::vector<std::string> folders;  // scanned in this order
    std::string cacheFile;             // empty: no cache
  };

  // One file of a plug-in folder as the last scan saw it.
  struct Plugin {
    std::string path;  // the system's form (bytes on POSIX, UTF-8 on Windows)
    PluginState state = PluginState::kNotAConverter;
    std::string reason;                            // in words, for every state but kConverter
    bool fromCache = false;                        // known from the cache, the library was not loaded
    Quor::InterfaceRef<ML::IPluginModule> module;  // kConverter
  };

  PluginFramework() = default;
  ~PluginFramework();
  PluginFramework(const PluginFramework&) = delete;
  PluginFramework& operator=(const PluginFramework&) = delete;

  // Scans the folders. False, with a message, when a folder cannot be read.
  // What became of each file is in Plugins(); problems with the cache go to
  // Warnings() (one line each) and do not stop the scan. Nothing is printed.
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
  void ScanFile(const std::string& inPath, uint64_t inSize, int64_t inModified, uint64_t inFileID, int64_t inChanged,
                PluginCache& ioCache, bool& ioCacheChanged);

  std::vector<Plugin> mPlugins;
  std::vector<std::string> mWarnings;
};

}  // namespace refhost
