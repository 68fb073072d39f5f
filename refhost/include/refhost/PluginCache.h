// The plug-in framework's persistent cache: what each plug-in file offered
// the last time it was looked at, so an unchanged file need not be loaded.
//
// One file, written atomically (temporary file, flush, rename), starting
// with a magic tag and a format version and ending with a CRC-32 of all that
// comes before it. A missing, truncated, corrupt or foreign file reads as an
// empty cache with a reason; nothing in it can make the reader crash or
// read out of bounds.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "HostAPI.h"
#include "Quor/RegistryKey.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

class HOST_API PluginCache {
 public:
  // What became of a plug-in file when it was looked at.
  enum class State : uint8_t {
    kModule = 1,      // a module factory made a module; its key holds the properties
    kNotAModule = 2,  // no factory wanted it
    kCrashed = 3,     // it faulted while being probed
    kLoadFailed = 4,  // the loader refused it
    // Failures found through the plug-in scanner or the probe journal; the
    // reason says how it ended ("aborted (SIGABRT)", "exited with status 3").
    kScannerDied = 5,  // the process probing it ended
    kTimedOut = 6,     // the probe overran its time limit
    kThrew = 7,        // an exception left the plug-in's code
    kHostEnded = 8,    // the host ended while probing it in its own process
    kBadAnswer = 9,    // the scanner answered with a malformed message
  };
  // Every state other than kModule and kNotAModule.
  static bool IsFailure(State inState) { return inState != State::kModule && inState != State::kNotAModule; }

  struct Entry {
    velmar::utility::UTF16String path;
    uint64_t fileSize = 0;
    int64_t modifiedNanoseconds = 0;
    // What the file system gives and no user can set, so that a file
    // replaced by another of the same size and modification time (cp -p,
    // package managers, reproducible builds) is not taken for the old one:
    // on POSIX the inode number and the change time (st_ctim); on Windows
    // the file ID and the change time (both from the file's basic and ID
    // information), as nanoseconds since 1970. 0 where a platform has none.
    uint64_t fileID = 0;
    int64_t changedNanoseconds = 0;
    velmar::utility::Guid factoryID;  // nil unless kModule
    State state = State::kNotAModule;
    std::string reason;     // failures: what happened
    Quor::RegistryKey key;  // kModule: the module's properties
  };

  // Written at the start of the file. Bump kFormatVersion whenever the
  // layout of anything after it changes; a reader ignores other versions.
  // (3: file ID and change time in each entry.)
  static const char kMagic[8];
  static constexpr uint32_t kFormatVersion = 3;

  // Files above this size are refused without being read. An entry holds a
  // path (at most 4096 bytes, 8 KiB as UTF-16), a reason (a loader message,
  // a few KiB at most) and thirteen values whose texts are at most 30 units
  // each: under 20 KiB even at its largest, about 600 bytes as a rule. So
  // 64 MiB holds thousands of plug-ins at the worst and a hundred thousand
  // as a rule, far beyond any installation, and reading that much still
  // takes only milliseconds.
  static constexpr uint64_t kMaxFileSize = uint64_t{64} << 20;

  // The entry for the file, when its path, size, modification time, file ID
  // and change time all match; null otherwise.
  Entry* FindCurrent(const velmar::utility::UTF16String& inPath, uint64_t inFileSize, int64_t inModifiedNanoseconds,
                     uint64_t inFileID, int64_t inChangedNanoseconds);
  // Replaces the file's entry (by path), or adds it.
  void Put(Entry inEntry);
  const std::vector<Entry>& Entries() const { return mEntries; }
  void RemoveIf(bool (*inPredicate)(const Entry&));

  // The bytes of the cache file.
  std::string Serialize() const;
  // Replaces this cache with the one in inBytes. On failure the cache is
  // left empty and outReason says why.
  bool Parse(const std::string& inBytes, std::string& outReason);
  bool Parse(std::string&& inBytes, std::string& outReason);

  // Reads the file. A missing file is an empty cache without a reason;
  // anything else that cannot be read gives false and a reason: a file that
  // is not regular (opened without waiting, so a FIFO cannot hang the
  // reader), of another kind or version (known from its header before the
  // rest is read), or larger than kMaxFileSize.
  bool Load(const std::string& inFilePath, std::string& outReason);
  // Writes the file atomically, creating its folder if needed.
  bool Save(const std::string& inFilePath, std::string& outReason) const;

 private:
  struct UnitsHash {
    size_t operator()(const velmar::utility::UTF16String& inUnits) const;
  };
  static constexpr size_t kNoPosition = static_cast<size_t>(-1);
  // Where the path's entry is in mEntries, or kNoPosition.
  size_t Position(const velmar::utility::UTF16String& inPath) const;
  // False when two entries have one path.
  bool RebuildIndex();

  std::vector<Entry> mEntries;
  // The position in mEntries of each entry, under the hash of its path.
  std::unordered_multimap<size_t, size_t> mIndex;
};

}  // namespace refhost
