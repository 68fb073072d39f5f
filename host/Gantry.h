// The host's importer library.
#pragma once

#include <cstdint>
#include <set>

#include "HostAPI.h"
#include "velmar/utility/UTF16String.h"

namespace Gantry {
HOST_API int32_t Initialize();
HOST_API int32_t Shutdown();
}  // namespace Gantry

namespace ML {
namespace ImportableFileTypeUtils {

using ExtensionSet = std::set<velmar::utility::UTF16String>;

// Contributes file-dialog filter pairs (joined, NULs included) and their
// extensions to the importer's list of openable file types.
using ProjectConverterFileFilterHandler = void (*)(bool inUnused, velmar::utility::UTF16String& outFilterString,
                                                   ExtensionSet& outExtensions);

// Installs the handler; null withdraws the one installed.
HOST_API void RegisterProjectConverterFileFilterHandler(ProjectConverterFileFilterHandler inHandler);

}  // namespace ImportableFileTypeUtils
}  // namespace ML
