// The fault filter runs inside the guard's signal handler: it touches only
// lock-free atomics (HostSwitches), never the lock or the heap.
#include "velmar/utility/exceptions/SEHFilter.h"

#include "HostSwitches.h"

namespace velmar {
namespace utility {
namespace exceptions {

int32_t InternalHiddenFilterWindowsSEHException(uint32_t inCode, const char* /*inSourceFile*/, uint32_t /*inLine*/,
                                                const char* /*inFunctionName*/) {
  using refhost::HostSwitches;
  HostSwitches::sFilterCallCount.fetch_add(1, std::memory_order_relaxed);
  HostSwitches::sLastFilterCode.store(inCode, std::memory_order_relaxed);
  if (HostSwitches::sFilterForced.load(std::memory_order_acquire)) {
    return HostSwitches::sFilterDisposition.load(std::memory_order_relaxed);
  }
  switch (inCode) {
    case kExceptionAccessViolation:
    case kExceptionInPageError:
    case kExceptionIntegerDivideByZero:
    case kExceptionIntegerOverflow:
    case kExceptionIllegalInstruction:
    case kExceptionStackOverflow:
      return kFilterExecuteHandler;
    default:
      return kFilterContinueSearch;
  }
}

}  // namespace exceptions
}  // namespace utility
}  // namespace velmar
