// Failure of the program's own allocator on demand. This test program
// replaces the global allocation functions (the standard's replaceable
// operator new and delete), so the module's standard containers really run
// out of memory when a test asks them to; nothing in the module is steered.
#pragma once

#include <cstddef>

namespace keelson_test {

// While armed, every operator new request of at least inBytes bytes fails
// (std::bad_alloc, or null from the nothrow forms). 0 disarms.
void FailAllocationsFrom(std::size_t inBytes);
// How many requests failed since the last arming.
std::size_t FailedAllocations();

// Arms for one scope.
class ScopedAllocationFailure {
 public:
  explicit ScopedAllocationFailure(std::size_t inBytes) { FailAllocationsFrom(inBytes); }
  ~ScopedAllocationFailure() { FailAllocationsFrom(0); }
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

}  // namespace keelson_test
