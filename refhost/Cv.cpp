// The memory library. Each block carries a header with its size and a tag,
// so CvGetPtrSize can answer and a block that did not come from here is
// caught when it is disposed of rather than corrupting the heap.
#include "Cv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HostSwitches.h"

namespace {

constexpr uint32_t kBlockTag = 0x43764D42u;  // "CvMB"
constexpr uint32_t kFreedTag = 0x43764644u;

// 16 bytes, so the block after it keeps malloc's alignment.
struct alignas(16) BlockHeader {
  uint32_t tag;
  uint32_t size;
};
static_assert(sizeof(BlockHeader) == 16, "header keeps 16-byte alignment");

BlockHeader* HeaderOf(void* inBlock) {
  BlockHeader* header = static_cast<BlockHeader*>(inBlock) - 1;
  if (header->tag != kBlockTag) {
    std::fprintf(stderr, "refhost: %p is not a live memory-library block\n", inBlock);
    std::abort();
  }
  return header;
}

void* NewBlock(uint32_t inSize, bool inClear) {
  if (refhost::HostSwitches::sMemoryLibraryFails.load(std::memory_order_relaxed)) return nullptr;
  std::size_t total = sizeof(BlockHeader) + inSize;
  void* raw = inClear ? std::calloc(1, total) : std::malloc(total);
  if (raw == nullptr) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->tag = kBlockTag;
  header->size = inSize;
  refhost::HostSwitches::sLiveMemoryBlocks.fetch_add(1, std::memory_order_relaxed);
  return header + 1;
}

}  // namespace

extern "C" {

void* CvNewPtr(uint32_t inSize) { return NewBlock(inSize, false); }

void* CvNewPtrClear(uint32_t inSize) { return NewBlock(inSize, true); }

uint32_t CvGetPtrSize(void* inBlock) {
  if (inBlock == nullptr) return 0;
  return HeaderOf(inBlock)->size;
}

void CvDisposePtr(void* inBlock) {
  if (inBlock == nullptr) return;
  BlockHeader* header = HeaderOf(inBlock);
  header->tag = kFreedTag;
  refhost::HostSwitches::sLiveMemoryBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(header);
}
}
