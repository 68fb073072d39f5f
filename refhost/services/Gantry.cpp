/*
 * Notes start-up and shutdown calls in the host's event log, reporting 0 for both, and keeps one
 * project converter file filter handler in the shared HostState.
 */
#include "Gantry.h"

#include "HostState.h"

namespace Gantry {

int32_t Initialize() {
  refhost::HostState::Get().AddEvent("Gantry::Initialize");
  return 0;
}

int32_t Shutdown() {
  refhost::HostState::Get().AddEvent("Gantry::Shutdown");
  return 0;
}

}  // namespace Gantry

namespace ML {
namespace ImportableFileTypeUtils {

void RegisterProjectConverterFileFilterHandler(ProjectConverterFileFilterHandler inHandler) {
  refhost::HostState& state = refhost::HostState::Get();
  // Comes before the lock because it takes mMutex itself, and std::mutex is not recursive; a throw
  // here leaves the old handler in place.
  state.ThrowIfRegistrationThrows("RegisterProjectConverterFileFilterHandler");
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mFilterHandler = inHandler;
  state.AddEventLocked(inHandler != nullptr ? "RegisterProjectConverterFileFilterHandler set"
                                            : "RegisterProjectConverterFileFilterHandler null");
}

}  // namespace ImportableFileTypeUtils
}  // namespace ML
