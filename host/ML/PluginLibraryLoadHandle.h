// The handle that IPluginLibrary::Load gives back. While any copy of it is
// held, the library stays loaded. It is two pointers: to a 32-bit use count
// in a 4-byte framework block, and to the held object (null when the library
// could not be loaded). The release that brings the count to zero deletes
// the held object and frees the count block.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

#include "Quor/Services.h"

namespace ML {

// What a load handle holds: the loaded library, unloaded by its destructor.
class PluginLibraryLoad {
 public:
  virtual ~PluginLibraryLoad() = default;
};

class PluginLibraryLoadHandle {
 public:
  PluginLibraryLoadHandle() noexcept : mCount(nullptr), mObject(nullptr) {}

  // Makes the first handle for inObject (which may be null): a fresh count
  // block holding 1. The handle owns inObject from here on.
  static PluginLibraryLoadHandle Create(PluginLibraryLoad* inObject) {
    void* block = Quor::Allocator::Allocate(sizeof(int32_t));
    if (block == nullptr) {
      delete inObject;
      return PluginLibraryLoadHandle();
    }
    int32_t* count = new (block) int32_t(1);
    return PluginLibraryLoadHandle(count, inObject);
  }

  PluginLibraryLoadHandle(const PluginLibraryLoadHandle& inOther) noexcept
      : mCount(inOther.mCount), mObject(inOther.mObject) {
    if (mCount != nullptr) Counter(mCount).fetch_add(1, std::memory_order_relaxed);
  }
  PluginLibraryLoadHandle(PluginLibraryLoadHandle&& inOther) noexcept
      : mCount(inOther.mCount), mObject(inOther.mObject) {
    inOther.mCount = nullptr;
    inOther.mObject = nullptr;
  }
  PluginLibraryLoadHandle& operator=(PluginLibraryLoadHandle inOther) noexcept {
    std::swap(mCount, inOther.mCount);
    std::swap(mObject, inOther.mObject);
    return *this;
  }
  ~PluginLibraryLoadHandle() { Release(); }

  // Drops this handle's use. A handle without a count block does nothing.
  void Release() noexcept {
    int32_t* count = mCount;
    PluginLibraryLoad* object = mObject;
    mCount = nullptr;
    mObject = nullptr;
    if (count == nullptr) return;
    if (Counter(count).fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete object;
      Quor::Allocator::Dispose(count, sizeof(int32_t));
    }
  }

  PluginLibraryLoad* get() const noexcept { return mObject; }

  // For tests of the handle itself: the raw parts.
  PluginLibraryLoadHandle(int32_t* inCount, PluginLibraryLoad* inObject) noexcept
      : mCount(inCount), mObject(inObject) {}
  int32_t* GetCountBlock() const noexcept { return mCount; }

 private:
  static std::atomic<int32_t>& Counter(int32_t* inCount) noexcept {
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "count block is 4 bytes");
    return *reinterpret_cast<std::atomic<int32_t>*>(inCount);
  }

  int32_t* mCount;
  PluginLibraryLoad* mObject;
};

}  // namespace ML
