// The core library's small-block allocator: requests up to kLargest bytes
// are served from per-size free lists carved out of larger chunks; bigger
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
    FreeBlock* block = mFree[index];
    if (block == nullptr) {
      if (!Refill(index)) return nullptr;
      block = mFree[index];
    }
    mFree[index] = block->next;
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

  // Splits a fresh chunk into blocks of the class's size. The first bytes of
  // each chunk link it to the previous one, so every chunk stays reachable.
  bool Refill(std::size_t inIndex) {
    std::size_t blockBytes = (inIndex + 1) * kGranule;
    char* chunk = static_cast<char*>(std::malloc(kChunkBytes));
    if (chunk == nullptr) return false;
    *reinterpret_cast<void**>(chunk) = mChunks;
    mChunks = chunk;
    for (std::size_t offset = kGranule; offset + blockBytes <= kChunkBytes; offset += blockBytes) {
      FreeBlock* block = reinterpret_cast<FreeBlock*>(chunk + offset);
      block->next = mFree[inIndex];
      mFree[inIndex] = block;
    }
    return true;
  }

  std::mutex mMutex;
  FreeBlock* mFree[kClassCount] = {};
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
