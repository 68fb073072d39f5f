// Probing one plug-in library file in this process: each registered module
// factory is offered the library until one makes a module, which asks the
// plug-in what it can do and writes that into a fresh key. The scanner
// process does this for the host; a host that cannot start processes does
// it itself.
//
// A fault the guard catches, a C++ exception out of the plug-in and a
// library the loader refuses each become the outcome's state and reason;
// only what no guard can catch (abort, exit, a hang) ends the caller.
#pragma once

#include "HostAPI.h"
#include "ML/IPluginModule.h"
#include "ML/IPluginModuleFactory.h"
#include "ML/PluginSupport.h"
#include "Quor/InterfaceRef.h"
#include "refhost/PluginCache.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

class HOST_API PluginProber {
 public:
  struct Outcome {
    // Path, state, reason, factory and, for a module, its properties; the
    // caller adds the file's identity.
    PluginCache::Entry entry;
    bool stored = false;  // kModule: the key holds every property
    // A fault was caught: the process may be left in a bad state (locks
    // held, heap damaged), so a scanner ends after reporting it.
    bool faulted = false;
    // The library probed last (loaded, unless the loader refused it).
    ML::IPluginLibraryRef library;
    // kModule: the module the probe made, and the factory it came from.
    ML::IPluginModuleRef module;
    ML::IPluginModuleFactoryRef factory;
  };

  static Outcome Probe(const velmar::utility::UTF16String& inPath);
};

}  // namespace refhost
