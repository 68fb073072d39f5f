// The "being probed" journal of a host that probes plug-ins in its own
// process: before a plug-in is probed, one line naming it is appended and
// synced; when the probe ends, a second line says so. A host that finds a
// probe begun and never ended knows that the plug-in ended the host, and
// records it as failed without loading it again.
//
// Append-only, one short line per event, so a cold scan costs one sync per
// probe however many plug-ins there are. It lies beside the cache and is
// removed once the cache holds every probe's outcome.
//
//   B <process id> <process start> <size> <modified ns> <file ID> <changed ns> <path as UTF-16 units,
//     4 hex digits each>
//   E <process id> <process start> <path as above>
//
// The process fields name the host that probes, so that a host finds a
// probe unfinished only when the host that began it is gone: a second host
// running beside a first does not take the first's live probe for one that
// ended it. (Lines without them, from before, count as a gone host's.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmar/utility/UTF16String.h"

namespace refhost {

class ProbeJournal {
 public:
  struct Mark {
    velmar::utility::UTF16String path;
    uint64_t fileSize = 0;
    int64_t modifiedNanoseconds = 0;
    uint64_t fileID = 0;
    int64_t changedNanoseconds = 0;
  };

  ProbeJournal() = default;
  ~ProbeJournal();
  ProbeJournal(const ProbeJournal&) = delete;
  ProbeJournal& operator=(const ProbeJournal&) = delete;

  // The journal that belongs to a cache file.
  static std::string PathFor(const std::string& inCacheFile);
  // The probes the journal shows begun and not ended by a host that no
  // longer runs, in the order begun. A missing or unreadable journal has
  // none; a line that cannot be read (a torn last line) is skipped.
  static std::vector<Mark> Unfinished(const std::string& inJournalFile);
  static void Remove(const std::string& inJournalFile);

  // Marks the probe as begun, durably (written and synced before it
  // returns). Opens the journal on first use; false with why when it
  // cannot be written.
  bool Begin(const std::string& inJournalFile, const Mark& inMark, std::string& outError);
  // Marks the probe as ended (written, not synced: a host that ends now
  // leaves the line to the system).
  void End(const velmar::utility::UTF16String& inPath);

 private:
  bool Append(const std::string& inLine, bool inSync);

  int mFile = -1;
};

}  // namespace refhost
