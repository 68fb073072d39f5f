#include "HostState.h"

#include <stdexcept>

#include "SDKErrorText.h"

namespace refhost {

HostState& HostState::Get() {
  // Deliberately never destroyed: static destructors elsewhere (the module's,
  // plug-ins') may still register, report or release at process exit.
  static HostState* state = new HostState();
  return *state;
}

std::vector<std::pair<velmar::utility::Guid, ML::IPluginModuleFactoryRef>> HostState::ModuleFactories() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mModuleFactories;
}

void HostState::AddEvent(std::string inEvent) {
  std::lock_guard<std::mutex> lock(mMutex);
  AddEventLocked(std::move(inEvent));
}

void HostState::DropRegistrations() {
  // The held references are released after the lock is dropped: a factory's
  // last release may call back into the host.
  std::vector<std::pair<velmar::utility::Guid, ML::IPluginModuleFactoryRef>> factories;
  std::lock_guard<std::mutex> lock(mMutex);
  factories.swap(mModuleFactories);
  mClasses.clear();
  mSuites.clear();
  mFilterHandler = nullptr;
}

void HostState::ThrowIfRegistrationThrows(const char* inOperation) {
  bool throws;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    throws = !mRegistrationThrows.empty() && mRegistrationThrows == inOperation;
  }
  if (throws) throw std::runtime_error(std::string(inOperation) + " failed (injected)");
}

int32_t HostState::TakeRegistryFailure(const char* inOperation, const UTF16String& inValueName) {
  // Every registry key operation asks for an injected failure, and almost
  // always there is none: the count is read without the lock.
  if (mRegistryFailureCount.load(std::memory_order_acquire) == 0) return 0;
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto it = mRegistryFailures.begin(); it != mRegistryFailures.end(); ++it) {
    if (it->operation == inOperation && it->valueName == inValueName) {
      int32_t status = it->status;
      mRegistryFailures.erase(it);
      mRegistryFailureCount.store(mRegistryFailures.size(), std::memory_order_release);
      return status;
    }
  }
  return 0;
}

void HostState::ResetSwitches() {
  std::lock_guard<std::mutex> lock(mMutex);
  mEvents.clear();
  mContractReports.clear();
  mCrashReports.clear();
  SetThreadSDKErrorText(UTF16String());  // the calling thread's
  mRegistrationThrows.clear();
  mRegistryFailures.clear();
  mRegistryFailureCount.store(0, std::memory_order_release);
  mSuiteRegistryRefuses = false;
  mThrowErrorThrows = false;
}

}  // namespace refhost
