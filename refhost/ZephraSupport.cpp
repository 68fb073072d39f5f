/*
 * Keeps a registry of suite tables, keyed by name and version, in the shared HostState, and hands
 * out a function table through which they are acquired and released. Registration and lookup take
 * the same mutex. A suite must be registered before it can be acquired.
 */
#include "ML/ZephraSupport.h"

#include <string>

#include "HostState.h"

namespace ML {
namespace ZephraSupport {
namespace {

constexpr int32_t kSuiteUnknown = -1;
constexpr int32_t kSuiteRegistryRefused = -2;

// Looks the suite up under the lock; null for an unknown name or version.
const void* LookUp(const char* inName, int32_t inVersion) {
  if (inName == nullptr) return nullptr;
  refhost::HostState& state = refhost::HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  auto found = state.mSuites.find(std::make_pair(std::string(inName), inVersion));
  return found == state.mSuites.end() ? nullptr : found->second;
}

int32_t AcquireSuite(const char* inName, int32_t inVersion, const void** outSuite) {
  if (outSuite == nullptr) return kSuiteUnknown;
  *outSuite = LookUp(inName, inVersion);
  return *outSuite != nullptr ? 0 : kSuiteUnknown;
}

int32_t ReleaseSuite(const char* inName, int32_t inVersion) {
  // No use count is kept: a release only tells whether the suite is known.
  return LookUp(inName, inVersion) != nullptr ? 0 : kSuiteUnknown;
}

const ZRBasicSuite kBasicSuite = {AcquireSuite, ReleaseSuite};

}  // namespace

int32_t RegisterSuite(const char* inName, int32_t inVersion, const void* inTable) {
  refhost::HostState& state = refhost::HostState::Get();
  state.ThrowIfRegistrationThrows("RegisterSuite");
  std::string name = inName != nullptr ? inName : "";
  std::lock_guard<std::mutex> lock(state.mMutex);
  if (state.mSuiteRegistryRefuses) return kSuiteRegistryRefused;
  // Registering the same name and version again replaces the table. A null table is stored too,
  // but AcquireSuite then answers kSuiteUnknown.
  state.mSuites[std::make_pair(name, inVersion)] = inTable;
  state.AddEventLocked("RegisterSuite " + name + " " + std::to_string(inVersion));
  return 0;
}

const ZRBasicSuite* SDKCallback_GetZRBasicSuite() { return &kBasicSuite; }

}  // namespace ZephraSupport
}  // namespace ML
