#pragma once

#include <cstdint>

#include "ML/IPluginLibrary.h"
#include "ML/IPluginModule.h"
#include "Quor/InterfaceRef.h"

namespace ML {

using IPluginLibraryRef = Quor::InterfaceRef<IPluginLibrary>;
using IPluginModuleRef = Quor::InterfaceRef<IPluginModule>;

// Registered with the plug-in framework, which offers it every plug-in
// library it finds. The framework calls it on the thread that scans.
class IPluginModuleFactory : public Quor::QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0x04ACE1E9, 0xEDAA, 0x454D, 0xA2, 0xCA, 0xE0,
                                              0xD3,       0x55,   0x2F,   0x78, 0x4F};

  // Takes inPluginLibrary; gives a module for it, not yet told anything
  // about it (the framework will have it read its cached properties).
  virtual IPluginModuleRef CreatePluginModule(IPluginLibraryRef inPluginLibrary) = 0;
  // Takes inPluginLibrary and looks at it; gives a module when it is one of
  // this factory's kind. outStatus: 0 not this factory's kind, 2 a module
  // was made.
  virtual IPluginModuleRef ProbePluginLibrary(IPluginLibraryRef inPluginLibrary, const void* inUnused,
                                              int32_t& outStatus) = 0;
  // Takes inPluginModule, for the factory to keep if it wants it.
  virtual void AddPluginModule(IPluginModuleRef inPluginModule) = 0;
};

// Probe statuses as the framework reads them.
constexpr int32_t kProbeStatusNotMine = 0;
constexpr int32_t kProbeStatusModuleMade = 2;

}  // namespace ML
