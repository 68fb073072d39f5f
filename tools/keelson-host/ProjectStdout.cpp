/*
 * Sends project bytes to a private duplicate of standard output. Keep has to run before plug-in
 * code does; Write flushes stdio first to keep the order, then loops until every byte is out.
 * Without a duplicate it writes through stdout.
 */
#include "ProjectStdout.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace keelsonhost {
namespace {

int gDuplicate = -1;

}  // namespace

void ProjectStdout::Keep() {
  if (gDuplicate >= 0) return;
  std::fflush(stdout);
#if defined(_WIN32)
  gDuplicate = _dup(_fileno(stdout));
  if (gDuplicate >= 0) _setmode(gDuplicate, _O_BINARY);
#else
  // Not inherited by what the program starts.
  gDuplicate = fcntl(1, F_DUPFD_CLOEXEC, 3);
#endif
}

bool ProjectStdout::Write(const std::string& inBytes) {
  // Whatever the program printed before goes first.
  std::fflush(stdout);
  if (gDuplicate < 0) {
    return std::fwrite(inBytes.data(), 1, inBytes.size(), stdout) == inBytes.size() && std::fflush(stdout) == 0;
  }
  const char* at = inBytes.data();
  std::size_t left = inBytes.size();
  while (left > 0) {
    // At most 1 GiB a call, so the count fits _write's int result; 3 GiB takes at least three
    // calls.
    const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
#if defined(_WIN32)
    const int written = _write(gDuplicate, at, chunk);
    if (written <= 0) return false;
#else
    const ssize_t written = write(gDuplicate, at, chunk);
    // A signal arrived before anything was written: the same chunk is tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
#endif
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace keelsonhost
