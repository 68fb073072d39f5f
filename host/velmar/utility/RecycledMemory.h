#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "HostAPI.h"

namespace velmar {
namespace utility {

// A byte block of the core library, handed out through boost::shared_ptr so
// that copies share it and the last holder gives it back.
class HOST_API RecycledMemory {
 public:
  // A block with inSize bytes already allocated (0: no data until Allocate).
  // Null when the library cannot supply one.
  static boost::shared_ptr<RecycledMemory> Create(uint64_t inSize);

  ~RecycledMemory();
  RecycledMemory(const RecycledMemory&) = delete;
  RecycledMemory& operator=(const RecycledMemory&) = delete;

  // Replaces the data with inSize uninitialised bytes. When the memory
  // cannot be allocated the data pointer is null and the size 0 afterwards.
  void Allocate(uint64_t inSize);

  void* GetData() const { return mData; }
  uint64_t GetSize() const { return mSize; }

 private:
  RecycledMemory();

  void* mData;
  uint64_t mSize;
};

}  // namespace utility
}  // namespace velmar
