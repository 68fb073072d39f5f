#pragma once

#include <mutex>

#include "HostAPI.h"

namespace velmar {
namespace threads {

// A mutex the owning thread may lock again; each Lock needs its Unlock.
class HOST_API RecursiveMutex {
 public:
  RecursiveMutex();
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  // inLabel names the lock site for diagnostics; null is allowed.
  void Lock(const char* inLabel);
  void Unlock();

 private:
  std::recursive_mutex mMutex;
};

}  // namespace threads
}  // namespace velmar
