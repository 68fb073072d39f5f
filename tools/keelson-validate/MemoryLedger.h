#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace keelsonvalidate {

// The validator's memory library: the plug-in's CvNewPtr, CvNewPtrClear,
// CvGetPtrSize and CvDisposePtr. Every live block is known with its owner,
// so the checks can tell at the end of each call which blocks the plug-in
// failed to release and which ones it disposed of that were not its own.
// Misuse (a pointer that is no live block) is recorded, never acted on: a
// bad dispose frees nothing and a bad size query answers 0.
class MemoryLedger {
 public:
  enum class Owner { kPlugin, kHost };

  static MemoryLedger& Get();

  void* New(uint32_t inSize, bool inClear, Owner inOwner);
  uint32_t SizeOf(void* inBlock);
  void Dispose(void* inBlock);
  // Disposes a block as the host, without counting it as the plug-in's.
  void DisposeAsHost(void* inBlock);
  // Hands a block the plug-in made over to the host (a settings block it
  // returned), or the host's to the plug-in (a settings copy in a record).
  void SetOwner(void* inBlock, Owner inOwner);

  bool IsLive(void* inBlock);
  uint32_t LiveSize(void* inBlock);  // 0 when not live
  // Blocks currently owned by the plug-in.
  size_t PluginBlocks();
  // Misuse seen since the last call, and cleared.
  std::vector<std::string> TakeMisuse();

 private:
  struct Block {
    uint32_t size;
    Owner owner;
  };
  std::mutex mMutex;
  std::map<void*, Block> mBlocks;
  std::vector<std::string> mMisuse;
};

}  // namespace keelsonvalidate
