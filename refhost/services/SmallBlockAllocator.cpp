// The core library's small-block allocator: requests up to kLargest bytes
// are served from per-size free lists, and when a list is empty from the
// untouched rest of a larger chunk kept for that size; bigger
// ones go to the system heap. One lock guards the lists; chunks are never
// given back (the allocator lives as long as the process).
//
// Under AddressSanitizer every request goes to the sized operator new and
// delete instead, so the sanitizer sees each block and checks that Dispose
// receives the size the block was allocated with.
#include "velmar/utility/UTF16String.h"

#include <cstdlib>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define REFHOST_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REFHOST_PLAIN_HEAP 1
#endif
#endif

namespace velmar {
namespace utility {
namespace SmallBlockAllocator {
namespace {

#if !defined(REFHOST_PLAIN_HEAP)
constexpr std::size_t kGranule = 16;
constexpr std::size_t kLargest = 256;
constexpr std::size_t kClassCount = kLargest / kGranule;
constexpr std::size_t kChunkBytes = 64 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

class Pools {
 public:
  void* Take(std::size_t inBytes) {
    std::size_t index = ClassOf(inBytes);
    std::lock_guard<std::mutex> lock(mMutex);
    if (FreeBlock* block = mFree[index]) {
      mFree[index] = block->next;
      return block;
    }
    const std::size_t blockBytes = (index + 1) * kGranule;
    if (mUncarvedEnd[index] - mUncarved[index] < static_cast<std::ptrdiff_t>(blockBytes) && !Refill(index)) {
      return nullptr;
    }
    void* block = mUncarved[index];
    mUncarved[index] += blockBytes;
    return block;
  }

  void Give(void* inPointer, std::size_t inBytes) {
    std::size_t index = ClassOf(inBytes);
    FreeBlock* block = static_cast<FreeBlock*>(inPointer);
    std::lock_guard<std::mutex> lock(mMutex);
    block->next = mFree[index];
    mFree[index] = block;
  }

 private:
  static std::size_t ClassOf(std::size_t inBytes) { return inBytes == 0 ? 0 : (inBytes - 1) / kGranule; }

  // A fresh chunk for the class, whose blocks are handed out from its start
  // as they are asked for: pages of the chunk no block reached yet are never
  // touched. The first bytes of each chunk link it to the previous one, so
  // every chunk stays reachable.
  bool Refill(std::size_t inIndex) {
    char* chunk = static_cast<char*>(std::malloc(kChunkBytes));
    if (chunk == nullptr) return false;
    *reinterpret_cast<void**>(chunk) = mChunks;
    mChunks = chunk;
    mUncarved[inIndex] = chunk + kGranule;
    mUncarvedEnd[inIndex] = chunk + kChunkBytes;
    return true;
  }

  std::mutex mMutex;
  FreeBlock* mFree[kClassCount] = {};
  // The part of each class's newest chunk that no block came from yet.
  char* mUncarved[kClassCount] = {};
  char* mUncarvedEnd[kClassCount] = {};
  void* mChunks = nullptr;
};

Pools& ThePools() {
  // Never destroyed: strings may be freed by static destructors at exit.
  static Pools* pools = new Pools();
  return *pools;
}
#endif

}  // namespace

void* Allocate(std::size_t inBytes) {
#if defined(REFHOST_PLAIN_HEAP)
  return ::operator new(inBytes == 0 ? 1 : inBytes, std::nothrow);
#else
  if (inBytes > kLargest) return std::malloc(inBytes);
  return ThePools().Take(inBytes);
#endif
}

void Dispose(void* inPointer, std::size_t inBytes) {
  if (inPointer == nullptr) return;
#if defined(REFHOST_PLAIN_HEAP)
#if defined(__cpp_sized_deallocation)
  ::operator delete(inPointer, inBytes == 0 ? 1 : inBytes);
#else
  ::operator delete(inPointer);
#endif
#else
  if (inBytes > kLargest) {
    std::free(inPointer);
    return;
  }
  ThePools().Give(inPointer, inBytes);
#endif
}

}  // namespace SmallBlockAllocator

UTF16String AsciiToUTF16(const char* inText, std::size_t inLength) {
  UTF16String text;
  if (inText == nullptr) return text;
  text.reserve(inLength);
  for (std::size_t i = 0; i < inLength; ++i)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(inText[i])));
  return text;
}

}  // namespace utility
}  // namespace velmar
