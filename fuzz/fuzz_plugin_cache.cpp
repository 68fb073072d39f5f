// The plug-in framework's cache file reader over arbitrary bytes. Every
// input is read twice: as it stands, and with the checksum it would need
// appended, so that the reader's handling of the entries themselves is
// reached and not only its checksum test.
//
// Checked: the reader never crashes or reads out of bounds; a failed read
// leaves an empty cache and a reason; a successful one leaves no reason
// behind, holds one entry per path (each found again by its path and stamp)
// and one value per name in each key, and writing the cache out and reading
// that back gives the same entries, values included, and the same bytes
// when written again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "Quor/RegistryKey.h"
#include "refhost/PluginCache.h"
#include "refhost/TestHooks.h"

namespace {

using Cache = refhost::PluginCache;

// The cache file's checksum: CRC-32 (reflected, polynomial 0xEDB88320), as
// zlib and the file formats that use it compute it.
uint32_t Crc32(const std::string& inBytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> entries{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
    return entries;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : inBytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string WithChecksum(const std::string& inBody) {
  std::string bytes = inBody;
  const uint32_t crc = Crc32(inBody);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((crc >> shift) & 0xFF));
  return bytes;
}

bool SameValues(const Quor::RegistryKey& inA, const Quor::RegistryKey& inB) {
  const std::vector<Quor::RegistryKey::Value> a = inA.GetValues();
  const std::vector<Quor::RegistryKey::Value> b = inB.GetValues();
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].kind != b[i].kind) return false;
    if (a[i].kind == Quor::RegistryKey::ValueKind::kUInt32 ? a[i].number != b[i].number : a[i].text != b[i].text) {
      return false;
    }
  }
  return true;
}

bool SameEntry(const Cache::Entry& inA, const Cache::Entry& inB) {
  return inA.path == inB.path && inA.fileSize == inB.fileSize && inA.modifiedNanoseconds == inB.modifiedNanoseconds &&
         inA.fileID == inB.fileID && inA.changedNanoseconds == inB.changedNanoseconds &&
         inA.factoryID == inB.factoryID && inA.state == inB.state && inA.reason == inB.reason &&
         SameValues(inA.key, inB.key);
}

// What the cache's own writer can produce: one entry per plug-in path, and
// in each key one value per name. A file that breaks either was not
// written by it, so a read that accepts one takes corrupt data for a cache.
bool WellFormed(const Cache& inCache) {
  std::set<velmar::utility::UTF16String> paths;
  for (const Cache::Entry& entry : inCache.Entries()) {
    if (!paths.insert(entry.path).second) return false;
    std::set<velmar::utility::UTF16String> names;
    for (const Quor::RegistryKey::Value& value : entry.key.GetValues()) {
      if (!names.insert(value.name).second) return false;
    }
  }
  return true;
}

void CheckRead(const std::string& inBytes) {
  Cache cache;
  std::string reason;
  if (!cache.Parse(inBytes, reason)) {
    FUZZ_CHECK(cache.Entries().empty());
    FUZZ_CHECK(!reason.empty());
    return;
  }
  FUZZ_CHECK(reason.empty());
  FUZZ_CHECK(WellFormed(cache));
  // Every entry is found again by its own path and stamp.
  for (const Cache::Entry& entry : cache.Entries()) {
    FUZZ_CHECK(cache.FindCurrent(entry.path, entry.fileSize, entry.modifiedNanoseconds, entry.fileID,
                                 entry.changedNanoseconds) == &entry);
  }

  const std::string written = cache.Serialize();
  Cache reread;
  std::string rereadReason;
  FUZZ_CHECK(reread.Parse(written, rereadReason));
  FUZZ_CHECK(reread.Entries().size() == cache.Entries().size());
  for (size_t i = 0; i < cache.Entries().size(); ++i) FUZZ_CHECK(SameEntry(reread.Entries()[i], cache.Entries()[i]));
  FUZZ_CHECK(reread.Serialize() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  refhost::Reset();
  const std::string bytes(reinterpret_cast<const char*>(inData), inSize);
  CheckRead(bytes);
  CheckRead(WithChecksum(bytes));
  return 0;
}
