/*
 * Takes a shared reference at construction and holds it as a member until destruction.
 */
#include "LoadedPluginLibrary.h"

namespace refhost {

LoadedPluginLibrary::LoadedPluginLibrary(ML::IPluginLibrary* inLibrary)
    : mLibrary(ML::IPluginLibraryRef::Share(inLibrary)) {}

LoadedPluginLibrary::~LoadedPluginLibrary() = default;

}  // namespace refhost
