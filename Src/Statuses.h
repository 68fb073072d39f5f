// The statuses the module returns and compares, by name: signed 32-bit,
// negative meaning failure. Those the application or plug-ins see too are
// defined beside their interfaces and named here again, so the module's
// code says every status the same way.
#pragma once

#include <cstdint>

#include "Keelson/IProjectConverter.h"
#include "ProjectConverterPlugin.h"
#include "Quor/QuorUnknown.h"

namespace ML {

constexpr int32_t kStatusSuccess = 0;
// Any failure the module has no other status for, and every failure of a
// plug-in (its error text says which).
constexpr int32_t kStatusFailure = -1;
// The plug-in cancelled the operation (0xA00F0007): kStatusCancelled,
// declared with IProjectConverter.
// No such interface (0xA00A0001), from the component framework.
using Quor::kStatusNoSuchInterface;
// What ReadProperties returns once every value it needed was read.
constexpr int32_t kStatusPropertiesRead = 0x20070000;
// The converter suite's own statuses (0x80000001, 0x80000003).
constexpr int32_t kStatusSuiteBadParameter = PROJECT_CONVERTER_SUITE_BAD_PARAMETER;
constexpr int32_t kStatusSuiteNoSourceData = PROJECT_CONVERTER_SUITE_NO_SOURCE_DATA;
// What the suite registry answers when it accepts a suite.
constexpr int32_t kStatusSuiteRegistered = 0;

}  // namespace ML
