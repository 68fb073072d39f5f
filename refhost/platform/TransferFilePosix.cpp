/*
 * Holds one open descriptor per object and closes it with the object. Reading and writing pass
 * their own offsets and loop until the whole size has moved, so neither depends on the file
 * position, which an inherited descriptor shares between processes. ChildWrite() takes the bare
 * handle value because the writing process has no TransferFile object.
 */
#include "TransferFile.h"

#if !defined(_WIN32)

#include <fcntl.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace refhost {

namespace {

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  // TMPDIR counts only as an absolute path; unset, empty or relative, it gives way to /tmp.
  return folder != nullptr && folder[0] == '/' ? folder : "/tmp";
}

}  // namespace

std::unique_ptr<TransferFile> TransferFile::Create(std::string& outError) {
  const std::string folder = TemporaryFolder();
  int fd = -1;
#if defined(__linux__)
  // In memory, never on a disk: an opened project goes through it once.
  fd = memfd_create("keelson-transfer", MFD_CLOEXEC);
#endif
#if defined(O_TMPFILE)
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    std::string name = folder + "/keelson-transfer-XXXXXX";
    // mkostemp fills in the six X's in place, so name holds the real file name by the time it is
    // unlinked.
    fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
  }
  if (fd < 0) {
    outError = "cannot make a temporary file in " + folder + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TransferFile>(new TransferFile(fd));
}

TransferFile::~TransferFile() { close(static_cast<int>(mHandle)); }

bool TransferFile::Read(uint64_t inSize, std::string& outData, std::string& outError) const {
  const int fd = static_cast<int>(mHandle);
  struct stat info {};
  // Checked before the allocation, so a claimed size far beyond the file's real one is refused
  // without reserving that memory.
  if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) < inSize) {
    outError = "the plug-in host process handed back less than it said";
    return false;
  }
  try {
    outData.clear();
    outData.resize(static_cast<size_t>(inSize));
  } catch (const std::bad_alloc&) {
    outError = "no memory for the opened project";
    return false;
  }
  uint64_t done = 0;
  while (done < inSize) {
    // At most 1 GiB a call: 2.5 GiB takes three calls, or more when one comes back short.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(inSize - done, 1u << 30));
    const ssize_t n = pread(fd, &outData[done], chunk, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early; errno says nothing then, hence the separate words.
    if (n <= 0) {
      outError = std::string("cannot read the opened project back: ") + (n < 0 ? std::strerror(errno) : "cut short");
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool TransferFile::ChildWrite(intptr_t inHandle, const char* inBytes, uint64_t inSize) {
  const int fd = static_cast<int>(inHandle);
  size_t done = 0;
  while (done < inSize) {
    const ssize_t n = pwrite(fd, inBytes + done, std::min<size_t>(inSize - done, 1u << 30), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace refhost

#endif
