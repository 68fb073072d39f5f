// The stand-in host's switches and counters that must be readable without a
// lock: plain atomics, constant-initialised, so they are valid before any
// static constructor runs and may be touched from a signal handler.
#pragma once

#include <atomic>
#include <cstdint>

namespace refhost {

class HostSwitches {
 public:
  static_assert(std::atomic<int32_t>::is_always_lock_free, "the fault filter needs lock-free atomics");
  static_assert(std::atomic<uint32_t>::is_always_lock_free, "the fault filter needs lock-free atomics");
  static_assert(std::atomic<bool>::is_always_lock_free, "the fault filter needs lock-free atomics");

  static constexpr uint16_t kDefaultLanguageID = 1033;

  static inline std::atomic<bool> sHeadless{false};
  static inline std::atomic<uint16_t> sLanguageID{kDefaultLanguageID};
  static inline std::atomic<bool> sMemoryLibraryFails{false};
  static inline std::atomic<bool> sRecycledMemoryFails{false};
  static inline std::atomic<bool> sPluginSuitesAvailable{true};
  // An isolated open's bytes are read out of the plug-in host process's
  // memory where the system allows it; false: through the data file.
  static inline std::atomic<bool> sTransferByMemory{true};

  // The fault filter's state (used inside signal handlers).
  static inline std::atomic<bool> sFilterForced{false};
  static inline std::atomic<int32_t> sFilterDisposition{0};
  static inline std::atomic<uint32_t> sFilterCallCount{0};
  static inline std::atomic<uint32_t> sLastFilterCode{0};

  // Crash reports shown since the process started; never reset.
  static inline std::atomic<uint32_t> sCrashReportCount{0};
  static inline std::atomic<uint64_t> sHeadlessQueries{0};

  // Memory-library blocks handed out and not yet disposed of.
  static inline std::atomic<int64_t> sLiveMemoryBlocks{0};
  // Component-framework blocks (Quor::Allocator) not yet disposed of.
  static inline std::atomic<int64_t> sLiveFrameworkBlocks{0};

  // Every switch back to its default, the filter's counters to zero. The
  // live block count is state, not a switch, and stays.
  static void Reset();
};

}  // namespace refhost
