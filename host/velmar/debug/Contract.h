// The core library's contract reporting: the dialog that names a failed
// precondition or postcondition, and the debugger query that goes with it.
#pragma once

#include <cstdint>

#include "HostAPI.h"

namespace velmar {
namespace debug {

// Shows the contract dialog. True when the user asked to break into the
// debugger.
HOST_API bool BreakAfterContractDialog(const char* inExpression, const char* inSourceFile, const char* inFunctionName,
                                       int32_t inLine);

HOST_API bool IsDebuggerAttached();

}  // namespace debug
}  // namespace velmar
