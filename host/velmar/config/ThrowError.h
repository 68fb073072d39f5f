#pragma once

#include <cstdint>

#include "HostAPI.h"

namespace velmar {
namespace config {

enum ErrorLevel : int32_t { kErrorLevel_Default = 0 };

// A value substituted into an error text's placeholders; the module only
// ever passes empty ones.
class HOST_API ReplacementValue {
 public:
  ReplacementValue() = default;
};

// Reports an error under a localisation key. May raise an exception; when it
// returns, the caller goes on.
HOST_API void ThrowError(ErrorLevel inLevel, const char* inKey, uint32_t inCategory, int32_t inCode, bool inFlag,
                         const ReplacementValue& inValue1, const ReplacementValue& inValue2,
                         const ReplacementValue& inValue3, const ReplacementValue& inValue4);

}  // namespace config
}  // namespace velmar
