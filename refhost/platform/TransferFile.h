// The temporary file an isolated open hands its project back in: made by
// the host, inherited by the plug-in host process, which writes the
// project into it once the plug-in is done; the host then reads it in one
// go. Nobody else can open it (a memory file on Linux; O_TMPFILE, or a name
// removed at once, on other POSIX systems; delete-on-close on Windows) and
// it goes with its last handle, so a crash on either side leaves nothing
// behind. TransferFilePosix.cpp and
// TransferFileWindows.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace refhost {

class TransferFile {
 public:
  // In the system's temporary folder. Null, with why, when it cannot be made.
  static std::unique_ptr<TransferFile> Create(std::string& outError);
  ~TransferFile();
  TransferFile(const TransferFile&) = delete;
  TransferFile& operator=(const TransferFile&) = delete;

  // The descriptor or handle to hand on (ProcessTree::Launch::inherit).
  intptr_t Handle() const { return mHandle; }
  // Replaces outData with the file's first inSize bytes. False, with why,
  // when the file holds fewer or cannot be read (or the memory is missing).
  bool Read(uint64_t inSize, std::string& outData, std::string& outError) const;

  // The plug-in host process's side: writes the bytes at the start.
  static bool ChildWrite(intptr_t inHandle, const char* inBytes, uint64_t inSize);

 private:
  explicit TransferFile(intptr_t inHandle) : mHandle(inHandle) {}
  intptr_t mHandle;
};

}  // namespace refhost
