#include "BinaryData.h"

#include <cstddef>
#include <cstring>

#include "Contract.h"

namespace ML {

BinaryData::BinaryData(const void* inData, uint64_t inSize) : mBlock() {
  // No source: nothing to copy, and nothing to report either.
  if (inData == nullptr) return;

  // A source with no bytes is the caller's mistake; the copy still goes
  // ahead, and the core library decides what a block of 0 bytes is.
  KEELSON_INPUT_CONTRACT((inData == NULL) || (inSize > 0), "ML::BinaryData::BinaryData");

  boost::shared_ptr<velmar::utility::RecycledMemory> block = velmar::utility::RecycledMemory::Create(0);
  if (!block) return;

  block->Allocate(inSize);
  if (block->GetData() == nullptr) return;  // out of memory: the block goes, the value stays empty

  std::memcpy(block->GetData(), inData, static_cast<std::size_t>(inSize));
  mBlock = block;
}

}  // namespace ML
