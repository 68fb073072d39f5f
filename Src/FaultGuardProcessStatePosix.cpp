#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <mutex>
#include <string>

#include "FaultGuardProcessState.h"

namespace ML {
namespace FaultGuard {
namespace {

#if defined(O_PATH)
constexpr int kFolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::mutex gMutex;
unsigned gInFlight = 0;

// The state noted by the first call in; valid while gInFlight > 0.
int gFolder = -1;
bool gHaveUmask = false;
mode_t gUmask = 0;
std::string gLocale;
bool gHaveLocale = false;
bool gHaveFileSizeLimit = false;
struct rlimit gFileSizeLimit {};

// The process's umask from its status file, without setting it.
bool ReadUmask(mode_t& outMask) {
  const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  // The line comes early, after the name.
  char text[1024];
  const ssize_t got = read(file, text, sizeof text - 1);
  close(file);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  if (line == nullptr) return false;
  const char* digit = line + 7;
  while (*digit == ' ' || *digit == '\t') ++digit;
  if (*digit < '0' || *digit > '7') return false;
  mode_t mask = 0;
  for (; *digit >= '0' && *digit <= '7'; ++digit) mask = static_cast<mode_t>(mask * 8 + (*digit - '0'));
  outMask = mask;
  return true;
}

}  // namespace

void ProcessState::Enter() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gInFlight++ == 0) Note();
}

void ProcessState::Leave() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gInFlight == 0) return;
  if (--gInFlight == 0) PutBack();
}

void ProcessState::Note() {
  gFolder = open(".", kFolderOpenFlags);
  gHaveUmask = ReadUmask(gUmask);
  const char* locale = std::setlocale(LC_ALL, nullptr);
  gHaveLocale = locale != nullptr;
  if (gHaveLocale) gLocale = locale;
  gHaveFileSizeLimit = getrlimit(RLIMIT_FSIZE, &gFileSizeLimit) == 0;
}

void ProcessState::PutBack() {
  if (gFolder >= 0) {
    // Unconditionally: comparing would cost as much as going back.
    static_cast<void>(fchdir(gFolder));
    close(gFolder);
    gFolder = -1;
  }
  // Setting it back is harmless: it is set to what every thread had.
  if (gHaveUmask) umask(gUmask);
  if (gHaveLocale) {
    const char* now = std::setlocale(LC_ALL, nullptr);
    if (now == nullptr || gLocale != now) std::setlocale(LC_ALL, gLocale.c_str());
  }
  if (gHaveFileSizeLimit) {
    struct rlimit now {};
    if (getrlimit(RLIMIT_FSIZE, &now) == 0 &&
        (now.rlim_cur != gFileSizeLimit.rlim_cur || now.rlim_max != gFileSizeLimit.rlim_max)) {
      if (setrlimit(RLIMIT_FSIZE, &gFileSizeLimit) != 0) {
        // A lowered hard limit cannot be raised again without privilege:
        // as close as the process may come.
        struct rlimit closest = gFileSizeLimit;
        if (closest.rlim_max > now.rlim_max) closest.rlim_max = now.rlim_max;
        if (closest.rlim_cur > closest.rlim_max) closest.rlim_cur = closest.rlim_max;
        static_cast<void>(setrlimit(RLIMIT_FSIZE, &closest));
      }
    }
  }
}

}  // namespace FaultGuard
}  // namespace ML
