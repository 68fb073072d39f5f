// The core library's diagnostic log, for code the host loaded: a line for
// the user or the developer where there is no caller to return an error to.
#pragma once

#include "HostAPI.h"

namespace velmar {
namespace debug {

// Hands one line (UTF-8, without a newline) to the host's diagnostic log.
// The host records it as an error of the module that wrote it. Any thread;
// it may be called while the process ends.
HOST_API void WriteDiagnosticLine(const char* inLine);

}  // namespace debug
}  // namespace velmar
