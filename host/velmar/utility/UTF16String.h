// The wide string of the host's component interfaces: UTF-16 code units
// drawn from the core library's small-block allocator. It may hold embedded
// NUL units; they count in its length like any other unit.
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "HostAPI.h"

namespace velmar {
namespace utility {
namespace SmallBlockAllocator {

// Blocks from Allocate are returned with Dispose and the same byte count.
// Both may be called from any thread.
HOST_API void* Allocate(std::size_t inBytes);
HOST_API void Dispose(void* inPointer, std::size_t inBytes);

template <class T>
class STLAllocator {
 public:
  using value_type = T;

  STLAllocator() noexcept = default;
  template <class U>
  STLAllocator(const STLAllocator<U>&) noexcept {}

  T* allocate(std::size_t inCount) {
    void* block = Allocate(inCount * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* inPointer, std::size_t inCount) noexcept { Dispose(inPointer, inCount * sizeof(T)); }

  template <class U>
  bool operator==(const STLAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const STLAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace SmallBlockAllocator

using UTF16String =
    std::basic_string<char16_t, std::char_traits<char16_t>, SmallBlockAllocator::STLAllocator<char16_t>>;

// Widens inLength ASCII characters (NULs included) unit by unit.
HOST_API UTF16String AsciiToUTF16(const char* inText, std::size_t inLength);

}  // namespace utility
}  // namespace velmar
