#include <signal.h>

#include <cstring>

#include "FaultGuardState.h"

namespace ML {
namespace FaultGuard {

void FaultGuardState::NoteBefore() {
  NoteFloatingPoint();
  mHaveMask = pthread_sigmask(SIG_BLOCK, nullptr, &mMask) == 0;
  mHaveAltStack = sigaltstack(nullptr, &mAltStack) == 0;
}

void FaultGuardState::UndoChanges(bool inAfterFault) {
  UndoFloatingPoint(inAfterFault);

  // The fault signals the call blocked or unblocked: a blocked fault signal
  // ends the process at the next fault, whatever handler is installed.
  if (mHaveMask) {
    sigset_t now;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &now) == 0) {
      sigset_t block, unblock;
      sigemptyset(&block);
      sigemptyset(&unblock);
      bool changed = false;
      for (int signal : kGuardedSignals) {
        const int before = sigismember(&mMask, signal);
        if (before == sigismember(&now, signal)) continue;
        sigaddset(before == 1 ? &block : &unblock, signal);
        changed = true;
      }
      if (changed) {
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
      }
    }
  }

  // The alternate stack the call dropped or replaced: without it a stack
  // overflow cannot be caught.
  if (mHaveAltStack) {
    stack_t now;
    if (sigaltstack(nullptr, &now) == 0 && (now.ss_sp != mAltStack.ss_sp || now.ss_size != mAltStack.ss_size ||
                                            (now.ss_flags & SS_DISABLE) != (mAltStack.ss_flags & SS_DISABLE))) {
      stack_t restored = mAltStack;
      restored.ss_flags &= SS_DISABLE;
      sigaltstack(&restored, nullptr);
    }
  }
}

}  // namespace FaultGuard
}  // namespace ML
