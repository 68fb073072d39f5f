#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "velmar/utility/RecycledMemory.h"

namespace ML {

// A shared byte block: copies refer to the same bytes, and the block goes
// with its last holder (the share count is atomic). Holds a plug-in's
// private settings between its setup step and its conversions.
class BinaryData {
 public:
  BinaryData() = default;
  // A copy of inSize bytes at inData; empty when inData is null or the
  // memory cannot be allocated.
  BinaryData(const void* inData, uint64_t inSize);

  bool HasData() const { return static_cast<bool>(mBlock); }
  const void* GetData() const { return mBlock ? mBlock->GetData() : nullptr; }
  uint64_t GetSize() const { return mBlock ? mBlock->GetSize() : 0; }

 private:
  boost::shared_ptr<velmar::utility::RecycledMemory> mBlock;
};

}  // namespace ML
