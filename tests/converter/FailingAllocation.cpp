#include "FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Every non-aligned form is replaced, and all of them go to malloc and free,
// so allocation and deallocation always meet in the same place (the
// sanitizer's malloc, in the sanitizer build). The aligned forms keep their
// defaults, which pair with each other.

namespace {

std::atomic<std::size_t> sFailFrom{0};
std::atomic<std::size_t> sFailed{0};

void* Allocate(std::size_t inBytes) noexcept {
  const std::size_t failFrom = sFailFrom.load(std::memory_order_relaxed);
  if (failFrom != 0 && inBytes >= failFrom) {
    sFailed.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  return std::malloc(inBytes == 0 ? 1 : inBytes);
}

void* AllocateOrThrow(std::size_t inBytes) {
  void* block = Allocate(inBytes);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace keelson_test {

void FailAllocationsFrom(std::size_t inBytes) {
  sFailed.store(0, std::memory_order_relaxed);
  sFailFrom.store(inBytes, std::memory_order_relaxed);
}

std::size_t FailedAllocations() { return sFailed.load(std::memory_order_relaxed); }

}  // namespace keelson_test

void* operator new(std::size_t inBytes) { return AllocateOrThrow(inBytes); }
void* operator new[](std::size_t inBytes) { return AllocateOrThrow(inBytes); }
void* operator new(std::size_t inBytes, const std::nothrow_t&) noexcept { return Allocate(inBytes); }
void* operator new[](std::size_t inBytes, const std::nothrow_t&) noexcept { return Allocate(inBytes); }

void operator delete(void* inBlock) noexcept { std::free(inBlock); }
void operator delete[](void* inBlock) noexcept { std::free(inBlock); }
void operator delete(void* inBlock, std::size_t) noexcept { std::free(inBlock); }
void operator delete[](void* inBlock, std::size_t) noexcept { std::free(inBlock); }
void operator delete(void* inBlock, const std::nothrow_t&) noexcept { std::free(inBlock); }
void operator delete[](void* inBlock, const std::nothrow_t&) noexcept { std::free(inBlock); }
