// How keelson-host ends while and after a plug-in converts in its process.
//
// A plug-in that calls exit() or abort() during a conversion would end
// keelson-host with the plug-in's code: 0 reads as success with nothing
// written, 3 as "no converter". While a conversion runs, an atexit hook and
// a SIGABRT handler end keelson-host instead with exit 1 and "the plug-in
// ended the process during open" (or save).
//
// What cannot be caught in the process: _exit() (no hook runs), and exit()
// or abort() from a plug-in built against another C runtime (an MSVC-built
// plug-in on Windows), which runs that runtime's hooks and never this
// program's.
//
// keelson-host itself ends through Exit(): after flushing its output, with
// _exit on POSIX and TerminateProcess on Windows (where _exit would still
// send every library DLL_PROCESS_DETACH), so no plug-in unload code runs:
// a library destructor or detach that hangs, faults or ends the process
// with a code of its own cannot change the result.
#pragma once

namespace keelsonhost {

class ConversionEnd {
 public:
  // Marks one conversion in progress, for as long as it lives. inWhat:
  // "open" or "save", a literal. inInProcess: the plug-in runs in this
  // process; otherwise nothing is marked (a helper process's end is the
  // runtime's to report, and keelson-host's own abort stays its own).
  class During {
   public:
    During(const char* inWhat, bool inInProcess);
    ~During();
    During(const During&) = delete;
    During& operator=(const During&) = delete;

   private:
    bool mActive;
  };

  // Flushes standard output and error and ends the process with inCode.
  [[noreturn]] static void Exit(int inCode);
};

}  // namespace keelsonhost
