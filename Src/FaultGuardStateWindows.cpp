#include <windows.h>

#include "FaultGuardState.h"

namespace ML {
namespace FaultGuard {

void FaultGuardState::NoteBefore() {
  NoteFloatingPoint();
  mErrorMode = GetErrorMode();
  // The filter can only be read by setting it: put back at once.
  mUnhandledFilter = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(mUnhandledFilter);
}

void FaultGuardState::UndoChanges(bool inAfterFault) {
  UndoFloatingPoint(inAfterFault);
  if (GetErrorMode() != mErrorMode) SetErrorMode(mErrorMode);
  // A filter a plug-in left would get the process's next unhandled
  // exception, with its code possibly gone.
  SetUnhandledExceptionFilter(mUnhandledFilter);
}

}  // namespace FaultGuard
}  // namespace ML
