/*
 * Tracks live converter addresses in a static open-addressing table shared by all threads. Add
 * claims a free slot by compare-and-swap, Remove swaps the address for a marker, and IsLive walks
 * the same probe path until it meets the address or a slot never used. An address must be added
 * before it can be looked up or removed.
 */
#include "ProjectConverterRegistry.h"

#include <atomic>
#include <cstddef>

namespace ML {
namespace {

// Far more than converters a host keeps at once; 512 KiB of table.
constexpr std::size_t kSlots = std::size_t{1} << 16;
constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kRemoved = 1;  // a slot once used: lookups go on past it

std::atomic<uintptr_t> gSlots[kSlots];
std::atomic<bool> gOverflowed{false};

// The shift by 48 leaves 16 bits, matching the 65536 slots; a larger kSlots needs a smaller shift.
std::size_t Home(uintptr_t inAddress) {
  // Fibonacci hashing of the address without its alignment bits.
  return static_cast<std::size_t>(((inAddress >> 4) * 0x9E3779B97F4A7C15ull) >> 48) & (kSlots - 1);
}

}  // namespace

void ProjectConverterRegistry::Add(const void* inConverter) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(inConverter);
  std::size_t slot = Home(address);
  for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) & (kSlots - 1)) {
    uintptr_t seen = gSlots[slot].load(std::memory_order_relaxed);
    while (seen == kEmpty || seen == kRemoved) {
      // A failed exchange reloads seen: a spurious failure retries this slot, while another
      // thread's address there ends the inner loop and probing moves on.
      if (gSlots[slot].compare_exchange_weak(seen, address, std::memory_order_release, std::memory_order_relaxed))
        return;
    }
  }
  gOverflowed.store(true, std::memory_order_release);
}

void ProjectConverterRegistry::Remove(const void* inConverter) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(inConverter);
  std::size_t slot = Home(address);
  for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) & (kSlots - 1)) {
    const uintptr_t seen = gSlots[slot].load(std::memory_order_relaxed);
    if (seen == address) {
      // Storing kEmpty here would hide entries further along: with two addresses of home 5 in
      // slots 5 and 6, emptying 5 would end the second one's lookup early.
      gSlots[slot].store(kRemoved, std::memory_order_release);
      return;
    }
    if (seen == kEmpty) return;
  }
}

bool ProjectConverterRegistry::IsLive(const void* inConverter) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(inConverter);
  std::size_t slot = Home(address);
  for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) & (kSlots - 1)) {
    const uintptr_t seen = gSlots[slot].load(std::memory_order_acquire);
    if (seen == address) return true;
    if (seen == kEmpty) break;
  }
  return gOverflowed.load(std::memory_order_acquire);
}

}  // namespace ML
