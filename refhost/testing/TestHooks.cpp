/*
 * Lets tests steer and observe the host through two shared stores: the atomics in HostSwitches,
 * set and read without a lock, and the HostState singleton, whose members are reached here under
 * its mMutex. A setter changes what later host calls do, and the getters return copies, so a
 * result does not change while the host goes on working. Recording is switched on while the
 * statics are initialised, before a test body runs.
 */
#include "refhost/TestHooks.h"

#include <utility>

#include "refhost/PluginLibrary.h"
#include "services/HostState.h"
#include "services/HostSwitches.h"
#include "services/SDKErrorText.h"

namespace refhost {

namespace {

// The test library keeps the host's log and reports from its start.
const bool sRecording = [] {
  // The lambda runs once, and its result serves only to give the constant an initialiser that has
  // this effect.
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mRecording = true;
  return true;
}();

}  // namespace

std::vector<std::string> Events() {
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  return state.mEvents;
}

void ClearEvents() {
  // Empties the event log alone; contract and crash reports stay.
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mEvents.clear();
}

std::vector<ContractReport> ContractReports() {
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  return state.mContractReports;
}

std::vector<CrashReport> CrashReports() {
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  return state.mCrashReports;
}

void SetFilterDisposition(int32_t inDisposition) {
  // The value goes in before the flag: a thread that sees the flag set through an acquire load
  // then sees this disposition too, not an older one.
  HostSwitches::sFilterDisposition.store(inDisposition, std::memory_order_relaxed);
  HostSwitches::sFilterForced.store(true, std::memory_order_release);
}

void ClearFilterDisposition() { HostSwitches::sFilterForced.store(false, std::memory_order_release); }

uint32_t FilterCallCount() { return HostSwitches::sFilterCallCount.load(); }

uint32_t LastFilterCode() { return HostSwitches::sLastFilterCode.load(); }

void SetHeadless(bool inHeadless) { HostSwitches::sHeadless.store(inHeadless); }

void SetLanguageID(uint16_t inLanguageID) { HostSwitches::sLanguageID.store(inLanguageID); }

void SetTransferByMemory(bool inByMemory) { HostSwitches::sTransferByMemory.store(inByMemory); }

void SetSDKErrorText(const UTF16String& inText) { SetThreadSDKErrorText(UTF16String(inText)); }

// While this is on, RegisterSuite returns -2 before it stores or logs anything; suites already
// registered can still be found.
void SetSuiteRegistryRefuses(bool inRefuses) {
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mSuiteRegistryRefuses = inRefuses;
}

void SetMemoryLibraryFails(bool inFails) { HostSwitches::sMemoryLibraryFails.store(inFails); }

void SetRecycledMemoryFails(bool inFails) { HostSwitches::sRecycledMemoryFails.store(inFails); }

void SetPluginSuitesAvailable(bool inAvailable) { HostSwitches::sPluginSuitesAvailable.store(inAvailable); }

void SetThrowErrorThrows(bool inThrows) {
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mThrowErrorThrows = inThrows;
}

// Holds one name at a time: a second call replaces the first.
void SetRegistrationThrows(const std::string& inOperation) {
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mRegistrationThrows = inOperation;
}

void FailRegistryOperation(const std::string& inOperation, const UTF16String& inValueName, int32_t inStatus) {
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mRegistryFailures.push_back(HostState::RegistryFailure{inOperation, inValueName, inStatus});
  // Copies the list's size into an atomic that can be read without the lock. It is stored after
  // the push, so the count does not run ahead of the list.
  state.mRegistryFailureCount.store(state.mRegistryFailures.size(), std::memory_order_release);
}

void Reset() {
  HostSwitches::Reset();
  HostState::Get().ResetSwitches();
}

int64_t LiveMemoryBlocks() { return HostSwitches::sLiveMemoryBlocks.load(); }

// Allocate adds one for each block it hands out and Dispose takes one off for each non-null block,
// so equal readings before and after a step mean nothing was left over.
int64_t LiveFrameworkBlocks() { return HostSwitches::sLiveFrameworkBlocks.load(); }

// Null also comes back for a suite that was registered with a null table.
const void* FindSuite(const char* inName, int32_t inVersion) {
  if (inName == nullptr) return nullptr;
  HostState& state = HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  auto found = state.mSuites.find(std::make_pair(std::string(inName), inVersion));
  return found == state.mSuites.end() ? nullptr : found->second;
}

bool BuildImportableFileTypes(bool inFlag, UTF16String& outFilterString, std::set<UTF16String>& outExtensions) {
  ML::ImportableFileTypeUtils::ProjectConverterFileFilterHandler handler;
  {
    HostState& state = HostState::Get();
    std::lock_guard<std::mutex> lock(state.mMutex);
    handler = state.mFilterHandler;
  }
  // Without a handler both outputs stay as the caller passed them.
  if (handler == nullptr) return false;
  // The handler runs without the host's lock: it calls back into the host.
  handler(inFlag, outFilterString, outExtensions);
  return true;
}

std::vector<ML::IPluginModuleFactoryRef> RegisteredModuleFactories() {
  HostState& state = HostState::Get();
  std::vector<ML::IPluginModuleFactoryRef> factories;
  std::lock_guard<std::mutex> lock(state.mMutex);
  for (const auto& entry : state.mModuleFactories) factories.push_back(entry.second);
  return factories;
}

void DropRegistrations() { HostState::Get().DropRegistrations(); }

}  // namespace refhost
