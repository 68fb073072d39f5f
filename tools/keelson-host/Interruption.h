// Ctrl-C (SIGINT and SIGTERM on POSIX, the console's Ctrl-C and Ctrl-Break
// on Windows), taken on a thread of its own rather than in a signal
// handler:
//   - while an isolated conversion runs, it is cancelled: its process ends
//     with everything the plug-in started, nothing is written, and the
//     command ends with exit 130 and "cancelled";
//   - while an in-process conversion runs, which cannot be cancelled, a
//     save's old file is put back and the program ends at once with 130;
//   - while the converted project is written out, it waits for the end;
//   - at any other time (start-up, the scan) the program ends at once with
//     130, having written nothing.
#pragma once

#include <memory>

#include "refhost/Runtime.h"

namespace keelsonhost {

class Interruption {
 public:
  // Call first in main. Until the first conversion an interrupt ends the
  // program at once; a scan starts no thread for it.
  static void Start();
  // The conversion about to run, on the thread that runs it, before any
  // thread the conversion starts: an interrupt cancels it (on POSIX the
  // signals are blocked from here and waited for by a thread of their own).
  static void Converting(const std::shared_ptr<refhost::Cancellation>& inCancellation);
  // The conversion is over; an interrupt now waits for the command's end.
  static void Finishing();
  // Ends the program now, with exit 130, after "keelson-host: cancelled".
  [[noreturn]] static void EndCancelled();
};

}  // namespace keelsonhost
