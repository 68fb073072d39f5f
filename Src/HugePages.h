#pragma once

#include <cstddef>

namespace ML {

// Buffers that take data of hundreds of megabytes. Where the system backs
// fresh memory page by page on first touch, filling such a buffer costs one
// page fault per 4 KiB, several times the copy itself; with huge pages it
// is one per 2 MiB. Asking for them is only a hint: a system without them,
// or set against them, leaves the memory as it was. This file holds the
// platform's way of asking.
class HugePages {
 public:
  // A buffer smaller than this is not worth asking for.
  static constexpr std::size_t kMinimumBytes = 8 * 1024 * 1024;

  // Asks for huge pages under the whole 2 MiB steps within the buffer.
  static void Advise(char* inStart, std::size_t inBytes);
};

}  // namespace ML
