#include "Quor/Services.h"

#include <new>

#include "HostSwitches.h"

namespace Quor {

bool IsValidAddress(const void* inPointer, bool /*inWrite*/) {
  // Neither platform maps the lowest 64 KiB; anything above is taken on
  // trust, since a real check would cost a system call per piece.
  return reinterpret_cast<uintptr_t>(inPointer) >= 0x10000u;
}

uint16_t GetLanguageID() { return refhost::HostSwitches::sLanguageID.load(std::memory_order_relaxed); }

namespace Allocator {

// Sized operator new/delete, so a sanitizer build checks that Dispose gets
// the size the block was made with.
void* Allocate(uint64_t inSize) {
  if (inSize > SIZE_MAX) return nullptr;
  void* block = ::operator new(inSize == 0 ? 1 : static_cast<std::size_t>(inSize), std::nothrow);
  if (block != nullptr) refhost::HostSwitches::sLiveFrameworkBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void Dispose(void* inBlock, uint64_t inSize) {
  if (inBlock == nullptr) return;
  refhost::HostSwitches::sLiveFrameworkBlocks.fetch_sub(1, std::memory_order_relaxed);
#if defined(__cpp_sized_deallocation)
  ::operator delete(inBlock, inSize == 0 ? 1 : static_cast<std::size_t>(inSize));
#else
  ::operator delete(inBlock);
#endif
}

}  // namespace Allocator

namespace PathUtils {

velmar::utility::UTF16String GetExtensionPart(const velmar::utility::UTF16String& inPath) {
  using String = velmar::utility::UTF16String;
  String::size_type dot = inPath.rfind(u'.');
  if (dot == String::npos) return String();
    // A backslash separates folders on Windows only; on POSIX it is a
    // character of the name.
#if defined(_WIN32)
  String::size_type separator = inPath.find_last_of(u"/\\");
#else
  String::size_type separator = inPath.rfind(u'/');
#endif
  if (separator != String::npos && separator > dot) return String();
  return inPath.substr(dot + 1);
}

}  // namespace PathUtils
}  // namespace Quor
