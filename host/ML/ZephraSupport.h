// The host's suite registry.
#pragma once

#include <cstdint>

#include "HostAPI.h"
#include "ProjectConverterPlugin.h"

namespace ML {
namespace ZephraSupport {

// Registers a table of functions under a name and version; the registry
// keeps inTable's address, so the table must outlive the registration.
// 0 on success. A second registration of the same name and version
// replaces the first.
HOST_API int32_t RegisterSuite(const char* inName, int32_t inVersion, const void* inTable);

// The basic suite through which plug-ins acquire registered suites. Handed
// to plug-ins in their records; the module itself never calls it.
HOST_API const ZRBasicSuite* SDKCallback_GetZRBasicSuite();

}  // namespace ZephraSupport
}  // namespace ML
