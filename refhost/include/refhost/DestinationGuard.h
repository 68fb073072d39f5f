// A save's destination kept from harm while a plug-in writes it (the
// rules for what a destination is are OutputFile's).
#pragma once

#include <cstdint>
#include <string>

#include "HostAPI.h"

namespace refhost {

// A save's destination kept from harm while a plug-in writes it. The
// plug-in is handed the destination's own name (it checks the extension,
// writes files beside it and refers to it), so the old file cannot stay
// where it is: the constructor moves an existing regular file, a symlink
// followed to the file it names, aside within its own folder, under a
// hidden name of its own (".keelson-old-..."), and the plug-in writes a new
// file in its place.
//
// Commit() after a success keeps the new file: it gets the old one's mode,
// and its owner and group where the process may set them (on Windows its
// hidden, system, archive and not-indexed attributes), and the old file is
// removed. On Windows a read-only file is refused, as OutputFile refuses it. Without Commit (a failure, a crash, a
// cancel, an exception) the destructor, or Restore() before it, puts the old file back over whatever the plug-in left,
// and a file the plug-in made where there was none is removed again. (On Windows a plug-in that crashed may still hold
// its new file open, so that it can be neither replaced nor removed: the
// old file's bytes are then copied back into it, and a file made where
// there was none stays.)
//
// Moving aside splits a hard link, as OutputFile's replace does: the other
// names keep the old contents and the destination becomes a file of its
// own. A device, FIFO or socket, and any path under /dev/ or /proc/self/fd/,
// is written through, as OutputFile writes it: nothing is moved, and the
// guard cannot tell what the plug-in wrote there.
//
// One guard per save, on the thread that runs it; it owns the moved-aside
// file for its lifetime.
class DestinationGuard {
 public:
  HOST_API explicit DestinationGuard(const std::string& inPath);
  HOST_API ~DestinationGuard();
  DestinationGuard(const DestinationGuard&) = delete;
  DestinationGuard& operator=(const DestinationGuard&) = delete;

  // Why the destination cannot be offered to a plug-in ("cannot write
  // PATH: it is a folder", the old file cannot be moved aside), or empty.
  // With a problem nothing was moved and the plug-in must not run.
  const std::string& Problem() const { return mProblem; }
  // Whether the destination is written through (a device, a FIFO, /dev/).
  bool WritesThrough() const { return mThrough; }
  // Whether the plug-in left a file at the destination; always true for
  // one written through.
  HOST_API bool Written() const;
  // Keeps what the plug-in wrote. False, with the reason, when the new file
  // could not be made durable or take the old one's mode; the old file is
  // then still aside and Restore (or the destructor) puts it back.
  HOST_API bool Commit(std::string& outError);
  // Puts the destination back as it was. False, with the reason and where
  // the old file now lies, when it cannot; it is not tried again.
  HOST_API bool Restore(std::string& outError);

  // For a process about to end at once (an interrupt during a save that
  // cannot be cancelled, a plug-in's exit): puts back the old file of every
  // save still running, and keeps any save from committing after (Commit
  // then fails). Call it from a thread or an exit hook, then end the
  // process.
  HOST_API static void RestoreAllBeforeExit();

 private:
  bool CommitHere(std::string& outError);
  bool RestoreHere(std::string& outError);

  std::string mPath;    // as the plug-in is given it
  std::string mTarget;  // the file it names, links followed
  std::string mAside;   // the old file's hidden name; empty: nothing moved
  std::string mProblem;
  bool mThrough = false;
  bool mAbsent = false;   // nothing was there before
  bool mSettled = false;  // committed or restored
  // The old file's mode, owner and group (POSIX), its attributes (Windows).
  uint32_t mMode = 0;
  uint32_t mOwner = 0;
  uint32_t mGroup = 0;
  // Last: listed once every other member is set, unlisted after the
  // destructor put the old file back.
  struct Listed {
    explicit Listed(DestinationGuard* inGuard);
    ~Listed();
    DestinationGuard* guard;
  } mListed{this};
};

}  // namespace refhost
