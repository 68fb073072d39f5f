#include "HugePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ML {

void HugePages::Advise(char* inStart, std::size_t inBytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (inStart == nullptr || inBytes < kMinimumBytes) return;
  constexpr std::uintptr_t kStep = 2 * 1024 * 1024;
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(inStart) + kStep - 1) & ~(kStep - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(inStart) + inBytes) & ~(kStep - 1);
  // A refusal (no huge pages in this kernel) leaves the buffer as it was.
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  // Windows gives large pages only to processes holding the lock-pages
  // privilege, which a host seldom has.
  (void)inStart;
  (void)inBytes;
#endif
}

}  // namespace ML
