// The progress of a conversion on standard error, one line redrawn in
// place: how much of the project has arrived (open) or been read (save).
// Shown only once the conversion has run for a second, and by default only
// when standard error is a terminal.
#pragma once

#include <mutex>

#include "refhost/Runtime.h"

namespace keelsonhost {

class ProgressBar {
 public:
  enum class Show { kAuto, kAlways, kNever };
  explicit ProgressBar(Show inShow);
  // Clears the line if anything was drawn.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // The runtime's progress handler for the conversion; empty when the bar
  // is never to be shown.
  refhost::ProgressHandler Handler();

 private:
  void Draw(const refhost::Progress& inProgress);

  bool mEnabled;
  std::mutex mMutex;
  bool mDrawn = false;
};

}  // namespace keelsonhost
