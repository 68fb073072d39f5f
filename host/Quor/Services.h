// Small services of the component framework.
#pragma once

#include <cstdint>

#include "HostAPI.h"
#include "velmar/utility/UTF16String.h"

namespace Quor {

// Whether inPointer may be used. Cheap and free of system calls: callers run
// it for every 1 KiB piece of a conversion. inWrite is always false here.
HOST_API bool IsValidAddress(const void* inPointer, bool inWrite);

// The application's current language id (1033 by default).
HOST_API uint16_t GetLanguageID();

namespace Allocator {
// Framework blocks; Dispose takes the size the block was allocated with.
HOST_API void* Allocate(uint64_t inSize);
HOST_API void Dispose(void* inBlock, uint64_t inSize);
}  // namespace Allocator

namespace PathUtils {
// The extension of the last path component, without its dot; empty when it
// has none.
HOST_API velmar::utility::UTF16String GetExtensionPart(const velmar::utility::UTF16String& inPath);
}  // namespace PathUtils

}  // namespace Quor
