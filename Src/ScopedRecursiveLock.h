#pragma once

#include "velmar/threads/RecursiveMutex.h"

namespace ML {

// Holds a recursive mutex for one scope, also when an exception passes.
class ScopedRecursiveLock {
 public:
  explicit ScopedRecursiveLock(velmar::threads::RecursiveMutex& inMutex) : mMutex(inMutex) { mMutex.Lock(nullptr); }
  ~ScopedRecursiveLock() { mMutex.Unlock(); }
  ScopedRecursiveLock(const ScopedRecursiveLock&) = delete;
  ScopedRecursiveLock& operator=(const ScopedRecursiveLock&) = delete;

 private:
  velmar::threads::RecursiveMutex& mMutex;
};

}  // namespace ML
