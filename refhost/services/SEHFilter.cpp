// The fault filter runs inside the guard's signal handler: it touches only
// lock-free atomics (HostSwitches), never the lock or the heap.
//
// It handles every exception a plug-in can raise, by a fault or by
// RaiseException, with two kinds of exception left alone: C++ exceptions of
// the compiler this host is built with, which belong to its own C++
// runtime's unwinding and reach the host's catch blocks, and the
// informational codes a debugger or runtime raises and continues from
// (debug output strings, thread names), which are no failure at all.
//
// Another compiler's C++ exception is a crash: an MSVC-built plug-in's
// (0xE06D7363) that leaves the plug-in can never be caught by a host built
// with GCC, and would end the process with no message. GCC's codes are
// likewise a crash in a host built with MSVC.
#include "velmar/utility/exceptions/SEHFilter.h"

#include "HostSwitches.h"

namespace velmar {
namespace utility {
namespace exceptions {
namespace {

constexpr uint32_t kDebugPrintException = 0x40010006u;      // DBG_PRINTEXCEPTION_C
constexpr uint32_t kDebugPrintWideException = 0x4001000Au;  // DBG_PRINTEXCEPTION_WIDE_C
constexpr uint32_t kSetThreadNameException = 0x406D1388u;
#if defined(_MSC_VER)
constexpr uint32_t kMsvcCxxException = 0xE06D7363u;  // "msc" | 0xE0000000
#endif

// GCC's throw, unwind and forced-unwind codes: "GCC" with 0x20, 0x21, 0x22 on top.
bool IsGccCxxException(uint32_t inCode) {
  const uint32_t top = inCode >> 24;
  return (inCode & 0x00FFFFFFu) == 0x00474343u && top >= 0x20u && top <= 0x22u;
}

}  // namespace

int32_t InternalHiddenFilterWindowsSEHException(uint32_t inCode, const char* /*inSourceFile*/, uint32_t /*inLine*/,
                                                const char* /*inFunctionName*/) {
  using refhost::HostSwitches;
  HostSwitches::sFilterCallCount.fetch_add(1, std::memory_order_relaxed);
  HostSwitches::sLastFilterCode.store(inCode, std::memory_order_relaxed);
  if (HostSwitches::sFilterForced.load(std::memory_order_acquire)) {
    return HostSwitches::sFilterDisposition.load(std::memory_order_relaxed);
  }
#if defined(_MSC_VER)
  const bool ownCxxException = inCode == kMsvcCxxException;
#else
  const bool ownCxxException = IsGccCxxException(inCode);
#endif
  if (ownCxxException) return kFilterContinueSearch;
  if (inCode == kDebugPrintException || inCode == kDebugPrintWideException || inCode == kSetThreadNameException) {
    return kFilterContinueSearch;
  }
  return kFilterExecuteHandler;
}

}  // namespace exceptions
}  // namespace utility
}  // namespace velmar
