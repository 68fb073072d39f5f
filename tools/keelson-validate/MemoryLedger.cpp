/*
 * Backs the plug-in's memory functions with malloc and calloc and keeps an entry with size and
 * owner for each block handed out. New adds the entry, the two dispose methods remove it, and
 * lookups go by exact block address, so a pointer into the middle of a block counts as unknown.
 * One mutex guards both the table and the misuse list, since a plug-in may call from threads of
 * its own.
 */
#include "MemoryLedger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace keelsonvalidate {

namespace {

std::string Address(const void* inBlock) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", inBlock);
  return text;
}

}  // namespace

MemoryLedger& MemoryLedger::Get() {
  static MemoryLedger* ledger = new MemoryLedger;  // outlives every plug-in call
  return *ledger;
}

void* MemoryLedger::New(uint32_t inSize, bool inClear, Owner inOwner) {
  // At least one byte, so every block has an address of its own.
  void* block = inClear ? std::calloc(1, inSize == 0 ? 1 : inSize) : std::malloc(inSize == 0 ? 1 : inSize);
  if (block == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mMutex);
  // The entry keeps the size asked for: a request for 0 bytes is recorded as 0, although one byte
  // was allocated.
  mBlocks[block] = Block{inSize, inOwner};
  return block;
}

uint32_t MemoryLedger::SizeOf(void* inBlock) {
  if (inBlock == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mBlocks.find(inBlock);
  if (found == mBlocks.end()) {
    mMisuse.push_back("CvGetPtrSize on " + Address(inBlock) + ", which is no live memory-library block");
    return 0;
  }
  return found->second.size;
}

void MemoryLedger::Dispose(void* inBlock) {
  if (inBlock == nullptr) return;
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mBlocks.find(inBlock);
  if (found == mBlocks.end()) {
    mMisuse.push_back("CvDisposePtr on " + Address(inBlock) + ", which is no live memory-library block");
    return;
  }
  if (found->second.owner == Owner::kHost) {
    mMisuse.push_back("CvDisposePtr on a block the host owns (" + std::to_string(found->second.size) + " bytes)");
    return;  // the host frees it itself
  }
  // Freed and erased under one lock: another thread's New may get this address again at once, but
  // can enter it only after the old entry is gone.
  std::free(inBlock);
  mBlocks.erase(found);
}

void MemoryLedger::DisposeAsHost(void* inBlock) {
  if (inBlock == nullptr) return;
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mBlocks.find(inBlock);
  if (found == mBlocks.end()) return;
  std::free(inBlock);
  mBlocks.erase(found);
}

void MemoryLedger::SetOwner(void* inBlock, Owner inOwner) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mBlocks.find(inBlock);
  if (found != mBlocks.end()) found->second.owner = inOwner;
}

bool MemoryLedger::IsLive(void* inBlock) {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBlocks.count(inBlock) != 0;
}

// Unlike SizeOf, this records no misuse for an unknown pointer. A live block of 0 bytes also gives
// 0, so it takes IsLive to tell the two apart.
uint32_t MemoryLedger::LiveSize(void* inBlock) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto found = mBlocks.find(inBlock);
  return found == mBlocks.end() ? 0 : found->second.size;
}

size_t MemoryLedger::PluginBlocks() {
  std::lock_guard<std::mutex> lock(mMutex);
  size_t count = 0;
  for (const auto& entry : mBlocks) count += entry.second.owner == Owner::kPlugin;
  return count;
}

std::vector<std::string> MemoryLedger::TakeMisuse() {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::string> misuse;
  misuse.swap(mMisuse);
  return misuse;
}

}  // namespace keelsonvalidate
