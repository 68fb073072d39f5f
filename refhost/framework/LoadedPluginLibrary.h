// What a plug-in library's load handle holds: a reference to the library
// object, which keeps the file loaded until the last handle goes.
#pragma once

#include "ML/IPluginModuleFactory.h"
#include "ML/PluginLibraryLoadHandle.h"

namespace refhost {

class LoadedPluginLibrary final : public ML::PluginLibraryLoad {
 public:
  explicit LoadedPluginLibrary(ML::IPluginLibrary* inLibrary);
  ~LoadedPluginLibrary() override;

 private:
  ML::IPluginLibraryRef mLibrary;
};

}  // namespace refhost
