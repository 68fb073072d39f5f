/*
 * Saves and restores only the floating-point control state around a call.
 */
#include <windows.h>

#include "FaultGuardState.h"

namespace ML {
namespace FaultGuard {

void FaultGuardState::NoteBefore() { NoteFloatingPoint(); }

// After a fault, x86 builds also empty the x87 stack.
void FaultGuardState::UndoChanges(bool inAfterFault) { UndoFloatingPoint(inAfterFault); }

}  // namespace FaultGuard
}  // namespace ML
