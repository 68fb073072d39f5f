// What a guarded call may leave changed of its thread's state that the
// host depends on, noted before the call and put back after it: only what
// the call changed is undone, so whatever the application itself sets
// outside plug-in calls stays as it set it. One object per guarded call, on
// that call's frame. The process-wide state is ProcessState's.
//
// Every platform: the floating-point control state (MXCSR and the x87
// control word): a plug-in that unmasks exceptions or changes the rounding
// would otherwise make the host's own arithmetic trap or round differently.
// POSIX: the calling thread's mask of the fault signals and its alternate
// signal stack, which the guard needs to catch the next fault.
//
// Costs a few system calls on POSIX (one mask and one alternate-stack read
// before and after), once per selector call; the suite's data path never
// comes here.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

namespace ML {
namespace FaultGuard {

#if !defined(_WIN32)
// The signals a fault inside a plug-in arrives as: the hardware faults and
// the breakpoint trap.
inline constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
inline constexpr int kGuardedSignalCount = sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]);
#endif

class FaultGuardState {
 public:
  // Takes the state as it is now, before the call.
  void NoteBefore();
  // Puts back what differs from the noted state. inAfterFault: the call
  // was abandoned by a handled fault (the x87 register stack may hold what
  // the abandoned code left there).
  void UndoChanges(bool inAfterFault);

 private:
  void NoteFloatingPoint() {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("stmxcsr %0" : "=m"(mMxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(mX87ControlWord));
#endif
  }

  void UndoFloatingPoint(bool inAfterFault) {
#if defined(__x86_64__) || defined(__i386__)
    // The exception flags are sticky results of arithmetic, not settings:
    // they stay as the call left them; the masks, rounding, flush-to-zero
    // and denormals-are-zero bits go back.
    constexpr uint32_t kMxcsrFlags = 0x3Fu;
    uint32_t mxcsr;
    uint16_t x87ControlWord;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    __asm__ volatile("fnstcw %0" : "=m"(x87ControlWord));
    if (inAfterFault) {
      __asm__ volatile("fninit");
      x87ControlWord = static_cast<uint16_t>(~mX87ControlWord);  // loaded again below
    }
    if ((mxcsr & ~kMxcsrFlags) != (mMxcsr & ~kMxcsrFlags)) {
      const uint32_t restored = (mxcsr & kMxcsrFlags) | (mMxcsr & ~kMxcsrFlags);
      __asm__ volatile("ldmxcsr %0" : : "m"(restored));
    }
    if (x87ControlWord != mX87ControlWord) __asm__ volatile("fldcw %0" : : "m"(mX87ControlWord));
#else
    (void)inAfterFault;
#endif
  }

#if defined(__x86_64__) || defined(__i386__)
  uint32_t mMxcsr = 0;
  uint16_t mX87ControlWord = 0;
#endif
#if !defined(_WIN32)
  sigset_t mMask;
  stack_t mAltStack;
  bool mHaveMask = false;
  bool mHaveAltStack = false;
#endif
};

}  // namespace FaultGuard
}  // namespace ML
