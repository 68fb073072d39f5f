// Words for a fault, for messages: a structured-exception code (the Windows
// values, used on every platform) as "access violation", "breakpoint", ...,
// and the POSIX signal a fault of that kind arrives as. Plain functions of
// their arguments: no state, no test hooks, safe to call anywhere outside a
// signal handler (DescribeFault allocates; the others do not).
#pragma once

#include <cstdint>
#include <string>

#include "HostAPI.h"

namespace refhost {

// The words for a code ("access violation", "integer divide by zero"), or
// null for a code without a name of its own.
HOST_API const char* FaultCodeWords(uint32_t inCode);

// The POSIX signal a fault with this code arrives as ("SIGSEGV", "SIGBUS",
// "SIGFPE", "SIGILL", "SIGTRAP"), or null when no signal raises it (most
// software exceptions). Answers on Windows too: it names the kind of fault.
HOST_API const char* FaultCodeSignal(uint32_t inCode);

// The name of a signal number ("SIGSEGV"), or null for one not listed.
HOST_API const char* SignalName(int inSignal);

// One phrase for a message: "access violation (0xC0000005)" or, on POSIX,
// "access violation (SIGSEGV, 0xC0000005)"; a code without a name gives
// "exception 0xE0000001".
HOST_API std::string DescribeFault(uint32_t inCode);

}  // namespace refhost
