// The memory library. Each block carries a header with its size, and the
// library keeps the set of blocks it handed out and has not taken back, so
// a pointer that is not one of them (a malloc block, a wild value, a block
// already disposed of) is recognised by its value alone: it is never
// dereferenced, never freed, and reported as the plug-in's error.
#include "Cv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "HostState.h"
#include "HostSwitches.h"
#include "refhost/Log.h"

namespace {

constexpr uint32_t kBlockTag = 0x43764D42u;  // "CvMB"

// 16 bytes, so the block after it keeps malloc's alignment.
struct alignas(16) BlockHeader {
  uint32_t tag;
  uint32_t size;
};
static_assert(sizeof(BlockHeader) == 16, "header keeps 16-byte alignment");

// The live blocks. Never destroyed: plug-ins and static destructors may
// still call the library while the process ends.
struct LiveBlocks {
  std::mutex mutex;
  std::unordered_set<const void*> blocks;
};
LiveBlocks& Live() {
  static LiveBlocks* live = new LiveBlocks();
  return *live;
}

bool IsLive(const void* inBlock) {
  LiveBlocks& live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  return live.blocks.count(inBlock) != 0;
}

// One line for a pointer the library did not hand out, and an event for
// the tests. Made after the lookup's lock is released.
void ReportUnknownBlock(const char* inFunction, const void* inBlock) {
  char line[160];
  std::snprintf(line, sizeof line, "refhost: %s: %p is not a live memory-library block (plug-in error)", inFunction,
                inBlock);
  // The plug-in's call goes on whatever happens here: a report that cannot
  // be made (no memory for the message) is dropped.
  try {
    refhost::LogMessage message;
    message.level = refhost::LogLevel::kWarning;
    message.topic = refhost::LogTopic::kPluginError;
    message.text = line;
    refhost::Log(message);
  } catch (...) {
  }
  try {
    refhost::HostState::Get().AddEvent(std::string("MemoryLibraryMisuse ") + inFunction);
  } catch (...) {
    // The line above is the report; the event log is only for tests.
  }
}

void* NewBlock(uint32_t inSize, bool inClear) {
  if (refhost::HostSwitches::sMemoryLibraryFails.load(std::memory_order_relaxed)) return nullptr;
  std::size_t total = sizeof(BlockHeader) + inSize;
  void* raw = inClear ? std::calloc(1, total) : std::malloc(total);
  if (raw == nullptr) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->tag = kBlockTag;
  header->size = inSize;
  void* block = header + 1;
  try {
    LiveBlocks& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.blocks.insert(block);
  } catch (const std::bad_alloc&) {
    std::free(raw);
    return nullptr;
  }
  refhost::HostSwitches::sLiveMemoryBlocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

}  // namespace

extern "C" {

void* CvNewPtr(uint32_t inSize) { return NewBlock(inSize, false); }

void* CvNewPtrClear(uint32_t inSize) { return NewBlock(inSize, true); }

uint32_t CvGetPtrSize(void* inBlock) {
  if (inBlock == nullptr) return 0;
  if (!IsLive(inBlock)) {
    ReportUnknownBlock("CvGetPtrSize", inBlock);
    return 0;
  }
  return (static_cast<BlockHeader*>(inBlock) - 1)->size;
}

void CvDisposePtr(void* inBlock) {
  if (inBlock == nullptr) return;
  bool wasLive;
  {
    LiveBlocks& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    wasLive = live.blocks.erase(inBlock) != 0;
  }
  if (!wasLive) {
    ReportUnknownBlock("CvDisposePtr", inBlock);
    return;
  }
  BlockHeader* header = static_cast<BlockHeader*>(inBlock) - 1;
  header->tag = 0;
  refhost::HostSwitches::sLiveMemoryBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(header);
}
}
