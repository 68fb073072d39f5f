// The host's application library.
#pragma once

#include "HostAPI.h"

namespace Norvo {
// True when the application runs without a user interface.
HOST_API bool GetIsHeadless();
}  // namespace Norvo
