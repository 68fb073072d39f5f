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
#include "velmar/utility/UTF16String.h"

namespace refhost {

class HOST_API PluginFramework {
 public:
  struct Options {
    std::vector<std::string> folders;  // scanned in this order
    std::string cacheFile;             // empty: no cache
  };

  // One plug-in library file as the last scan saw it.
  struct Plugin {
    std::string path;  // UTF-8
    PluginCache::State state = PluginCache::State::kNotAModule;
    std::string reason;                            // kCrashed, kLoadFailed
    bool fromCache = false;                        // known from the cache, the library was not loaded
    Quor::InterfaceRef<ML::IPluginModule> module;  // kModule
  };

  PluginFramework() = default;
  ~PluginFramework();
  PluginFramework(const PluginFramework&) = delete;
  PluginFramework& operator=(const PluginFramework&) = delete;

  // Scans the folders. False, with a message, when a folder cannot be read;
  // problems with single files or the cache are reported on stderr (one line
  // each) and do not stop the scan.
  bool Scan(const Options& inOptions, std::string& outError);

  const std::vector<Plugin>& Plugins() const { return mPlugins; }

  // Lets go of every module (the end of the host's life).
  void Clear();

  // The platform's suffix of plug-in library files (".so", ".dll").
  static const char* LibrarySuffix();

 private:
  void ScanFile(const std::string& inPath, uint64_t inSize, int64_t inModified, PluginCache& ioCache,
                bool& ioCacheChanged);

  std::vector<Plugin> mPlugins;
};

}  // namespace refhost
