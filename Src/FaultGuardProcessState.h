// What plug-ins most often change that belongs to the whole process, noted
// when the first guarded call in the process begins and put back when the
// last one in flight ends. Guarded calls run on many threads at once
// (conversions through different modules), and guards nest: a call that
// ends while another is still in flight leaves the state to that one, so
// no call undoes what a plug-in still running may rely on.
//
// POSIX: the working folder (through a descriptor kept open, so a folder
// renamed meanwhile is still found), the umask (read from /proc/self/status;
// where the kernel offers no such line it is left alone, since reading it
// by setting it would show other threads a wrong mask), the C locale
// (setlocale) and RLIMIT_FSIZE.
// Windows: the working folder (through a handle kept open), the C locale
// of the module's C runtime, the error mode and the unhandled-exception
// filter. The filter can only be read by setting it; it is read once, when
// no guarded call is in flight, under the lock every guarded call takes,
// and put back exactly as read.
//
// What an application changes of this state while a plug-in call is in
// flight is undone with the plug-in's changes: an application sets its
// working folder, umask, locale, limits and filter outside plug-in calls.
// Signal dispositions are left alone: runtimes inside plug-ins keep
// handlers of their own by design, and the guard chains to them.
//
// Costs a lock taken and let go on entering and on leaving each guarded
// call; the first in and the last out also make a few system calls. The
// suite's data path never comes here.
#pragma once

namespace ML {
namespace FaultGuard {

class ProcessState {
 public:
  // Around every guarded call, in normal context, on the calling thread.
  static void Enter();
  static void Leave();

 private:
  // Under the lock, with no guarded call in flight.
  static void Note();
  static void PutBack();
};

}  // namespace FaultGuard
}  // namespace ML
