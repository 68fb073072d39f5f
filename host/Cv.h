// The host's memory library. Blocks that cross the plug-in boundary come
// from here; any thread may call these.
#pragma once

#include <cstdint>

#include "HostAPI.h"

extern "C" {
// A block of inSize bytes (uninitialised), or null.
HOST_API void* CvNewPtr(uint32_t inSize);
// As CvNewPtr, filled with zeros.
HOST_API void* CvNewPtrClear(uint32_t inSize);
// The size the block was made with; 0 for null.
HOST_API uint32_t CvGetPtrSize(void* inBlock);
// Frees a block; null is allowed.
HOST_API void CvDisposePtr(void* inBlock);
}
