/*
 * Writes an event line with the key, category and code for each call, then raises the key as a
 * std::runtime_error if the host state's switch is on; otherwise it returns normally.
 */
#include "velmar/config/ThrowError.h"

#include <stdexcept>
#include <string>

#include "HostState.h"

namespace velmar {
namespace config {

void ThrowError(ErrorLevel /*inLevel*/, const char* inKey, uint32_t inCategory, int32_t inCode, bool /*inFlag*/,
                const ReplacementValue& /*inValue1*/, const ReplacementValue& /*inValue2*/,
                const ReplacementValue& /*inValue3*/, const ReplacementValue& /*inValue4*/) {
  std::string key = inKey != nullptr ? inKey : "";
  refhost::HostState& state = refhost::HostState::Get();
  bool throws;
  {
    std::lock_guard<std::mutex> lock(state.mMutex);
    state.AddEventLocked("ThrowError " + key + " " + std::to_string(inCategory) + " " + std::to_string(inCode));
    // Read under the lock but acted on after its release.
    throws = state.mThrowErrorThrows;
  }
  if (throws) throw std::runtime_error(key);
}

}  // namespace config
}  // namespace velmar
