/*
 * Owns one malloc block, freed with the object, and hands the object out through a shared pointer.
 * A failed allocation does not throw: it shows as null data and size 0.
 */
#include "velmar/utility/RecycledMemory.h"

#include <cstdlib>

#include "HostSwitches.h"

namespace velmar {
namespace utility {

RecycledMemory::RecycledMemory() : mData(nullptr), mSize(0) {}

RecycledMemory::~RecycledMemory() { std::free(mData); }

boost::shared_ptr<RecycledMemory> RecycledMemory::Create(uint64_t inSize) {
  boost::shared_ptr<RecycledMemory> block(new RecycledMemory());
  // Create(0) leaves the data null, unlike a direct Allocate(0).
  if (inSize != 0) block->Allocate(inSize);
  return block;
}

void RecycledMemory::Allocate(uint64_t inSize) {
  // The old block goes first, so its contents are lost even when the new allocation fails.
  std::free(mData);
  mData = nullptr;
  mSize = 0;
  if (refhost::HostSwitches::sRecycledMemoryFails.load(std::memory_order_relaxed)) return;
  if (inSize > SIZE_MAX) return;
  // A zero-byte request still gets a distinct, valid pointer.
  mData = std::malloc(inSize == 0 ? 1 : static_cast<std::size_t>(inSize));
  if (mData != nullptr) mSize = inSize;
}

}  // namespace utility
}  // namespace velmar
