#pragma once

#include <cstdint>

#include "HostAPI.h"

namespace velmar {
namespace utility {
namespace exceptions {

// Dispositions, with the Windows structured-exception values.
enum : int32_t {
  kFilterExecuteHandler = 1,      // the guard handles the fault
  kFilterContinueSearch = 0,      // outer handlers decide
  kFilterContinueExecution = -1,  // resume at the fault (never honoured on POSIX)
};

// Exception codes, with their Windows values on every platform.
enum : uint32_t {
  kExceptionAccessViolation = 0xC0000005u,
  kExceptionInPageError = 0xC0000006u,
  kExceptionIntegerDivideByZero = 0xC0000094u,
  kExceptionIntegerOverflow = 0xC0000095u,
  kExceptionIllegalInstruction = 0xC000001Du,
  kExceptionStackOverflow = 0xC00000FDu,
};

// Decides whether a guard handles a structured exception. inCode uses the
// Windows exception codes on every platform. It may run inside a signal
// handler, so it must be async-signal-safe: no allocation, no locks.
HOST_API int32_t InternalHiddenFilterWindowsSEHException(uint32_t inCode, const char* inSourceFile, uint32_t inLine,
                                                         const char* inFunctionName);

}  // namespace exceptions
}  // namespace utility
}  // namespace velmar
