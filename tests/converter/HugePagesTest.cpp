// The converted data's huge-page hint: it covers the whole 2 MiB steps
// inside the buffer and nothing outside it, and small buffers go without.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/mman.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "HugePages.h"

namespace {

constexpr std::uintptr_t kMiB = 1024 * 1024;

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool hinted = false;  // "hg" among its VmFlags
};

// The mapping of this process holding inAddress, as /proc/self/smaps tells.
Mapping MappingAt(std::uintptr_t inAddress) {
  std::ifstream smaps("/proc/self/smaps");
  Mapping current, found;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      current = Mapping{start, end, false};
    } else if (line.rfind("VmFlags:", 0) == 0 && current.start <= inAddress && inAddress < current.end) {
      current.hinted = (line + " ").find(" hg ") != std::string::npos;
      found = current;
    }
  }
  return found;
}

TEST(HugePages, HintCoversTheWholeStepsInsideTheBufferOnly) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no huge pages in this kernel";
  const std::size_t reserved = 32 * kMiB;
  void* block = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  const auto base = reinterpret_cast<std::uintptr_t>(block);
  // A buffer starting 4 KiB past a 2 MiB boundary and ending 4 KiB short of
  // one, inside the mapping.
  const std::uintptr_t firstStep = (base + 2 * kMiB - 1) & ~(2 * kMiB - 1);
  char* buffer = reinterpret_cast<char*>(firstStep + 2 * kMiB + 4096);
  const std::size_t bytes = 12 * kMiB - 8192;
  ML::HugePages::Advise(buffer, bytes);

  const Mapping hinted = MappingAt(firstStep + 5 * kMiB);
  EXPECT_TRUE(hinted.hinted);
  EXPECT_EQ(hinted.start, firstStep + 4 * kMiB);
  EXPECT_EQ(hinted.end, firstStep + 12 * kMiB);
  EXPECT_FALSE(MappingAt(reinterpret_cast<std::uintptr_t>(buffer)).hinted) << "the part before the first whole step";
  EXPECT_FALSE(MappingAt(reinterpret_cast<std::uintptr_t>(buffer) + bytes - 1).hinted) << "the part after the last";

  // Below the size worth asking for, nothing is asked.
  char* small = reinterpret_cast<char*>(firstStep + 16 * kMiB);
  ML::HugePages::Advise(small, ML::HugePages::kMinimumBytes - 1);
  EXPECT_FALSE(MappingAt(firstStep + 16 * kMiB).hinted);
  munmap(block, reserved);
}

}  // namespace
#endif
