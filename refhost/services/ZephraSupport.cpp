#include "ML/ZephraSupport.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "HostState.h"

namespace ML {
namespace ZephraSupport {
namespace {

constexpr int32_t kSuiteUnknown = -1;
constexpr int32_t kSuiteRegistryRefused = -2;

// Suite names are short; a longer one names no suite.
constexpr std::size_t kLongestSuiteName = 255;

// Looks the suite up; null for an unknown name or version. The name is
// plug-in memory and may fault: it is copied into this frame first, before
// anything is allocated or locked, so a fault strands neither.
const void* LookUp(const char* inName, int32_t inVersion) {
  if (inName == nullptr) return nullptr;
  char name[kLongestSuiteName + 1];
  std::size_t length = 0;
  while (length <= kLongestSuiteName && (name[length] = inName[length]) != '\0') ++length;
  if (length > kLongestSuiteName) return nullptr;
  const std::pair<std::string, int32_t> key(std::string(name, length), inVersion);
  refhost::HostState& state = refhost::HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  auto found = state.mSuites.find(key);
  return found == state.mSuites.end() ? nullptr : found->second;
}

int32_t AcquireSuite(const char* inName, int32_t inVersion, const void** outSuite) {
  if (outSuite == nullptr) return kSuiteUnknown;
  // Written after the lookup's lock is released: a bad outSuite faults
  // with nothing held. Copied as bytes: the plug-in's pointer need not be
  // aligned.
  const void* suite = LookUp(inName, inVersion);
  std::memcpy(static_cast<void*>(outSuite), &suite, sizeof suite);
  return suite != nullptr ? 0 : kSuiteUnknown;
}

int32_t ReleaseSuite(const char* inName, int32_t inVersion) {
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
  state.mSuites[std::make_pair(name, inVersion)] = inTable;
  state.AddEventLocked("RegisterSuite " + name + " " + std::to_string(inVersion));
  return 0;
}

const ZRBasicSuite* SDKCallback_GetZRBasicSuite() { return &kBasicSuite; }

}  // namespace ZephraSupport
}  // namespace ML
