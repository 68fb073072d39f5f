/*
 * Draws a conversion's progress as one line on standard error. The runtime calls the handler,
 * which passes each report to Draw; Draw composes a whole line and writes it under the mutex, and
 * the destructor erases it. The handler holds a pointer to the bar, so the bar must outlive it.
 */
#include "ProgressBar.h"

#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define KEELSON_ISATTY _isatty
#else
#include <unistd.h>
#define KEELSON_ISATTY isatty
#endif

namespace keelsonhost {

namespace {

constexpr int kWidth = 30;

std::string Size(uint64_t inBytes) {
  char text[32];
  // 1536 bytes read "1.5 KiB"; 1048576, the first value past this test, reads "1.0 MiB".
  if (inBytes < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f KiB", double(inBytes) / 1024);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", double(inBytes) / (1024 * 1024));
  return text;
}

}  // namespace

ProgressBar::ProgressBar(Show inShow)
    : mEnabled(inShow == Show::kAlways || (inShow == Show::kAuto && KEELSON_ISATTY(2))) {}

ProgressBar::~ProgressBar() {
  if (!mDrawn) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

refhost::ProgressHandler ProgressBar::Handler() {
  if (!mEnabled) return refhost::ProgressHandler();
  return [this](const refhost::Progress& inProgress) { Draw(inProgress); };
}

void ProgressBar::Draw(const refhost::Progress& inProgress) {
  if (inProgress.seconds < 1.0) return;
  std::lock_guard<std::mutex> lock(mMutex);
  std::string line = "\r";
  if (inProgress.direction == refhost::Direction::kSave && inProgress.fraction >= 0) {
    // Rounded to the nearest cell: 0.5 fills 15 of 30. The fraction must not exceed 1, or the
    // count of dots could go negative and turn into a huge length.
    const int filled = static_cast<int>(inProgress.fraction * kWidth + 0.5);
    line += "saving [" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(inProgress.fraction * 100 + 0.5));
    line += percent;
    line += " of " + Size(inProgress.sourceSize);
  } else if (inProgress.direction == refhost::Direction::kSave) {
    line += "saving: " + Size(inProgress.sourceRead) + " read";
  } else {
    line += "opening: " + Size(inProgress.bytesReceived) + " received";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, ", %.0f s", inProgress.seconds);
  line += seconds;
  // Erases the tail of a longer line drawn before.
  line += "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  mDrawn = true;
}

}  // namespace keelsonhost
