// The platform's mechanism under CallProjectConverterModuleGuarded: one
// guarded call, nothing else. Each platform has its own source file.
#pragma once

#include <cstdint>

#include "ProjectConverterPlugin.h"

namespace ML {
namespace FaultGuard {

// Runs inEntry(inSelector, inRecord) and stores its result in outResult.
// Returns false when a fault was raised during the call and the host's
// filter chose to handle it; outResult is then not set. Reports nothing
// itself.
bool Call(PluginEntryFunc inEntry, int32_t inSelector, void* inRecord, int32_t& outResult);

}  // namespace FaultGuard
}  // namespace ML
