// The stand-in host's shared, lock-protected state: the registrations the
// host holds, and what the test library observes and steers (the event log,
// the reports, the injected failures). The SDK error text is kept per
// thread instead (SDKErrorText.h).
//
// The host library itself only reads the steering state, which stays at its
// defaults unless the test library (never installed) sets it, and keeps the
// log and the reports only while that library has asked for them
// (mRecording), so an application's host grows no log.
//
// Everything here is reached through HostState::Get() and guarded by its
// mutex. The object is created on first use and never destroyed, so the
// module's static destructors may still call into the host at unload.
// The fault filter never comes here: its state is a few atomics of its own
// (SEHFilter.cpp), because it runs inside a signal handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Gantry.h"
#include "ML/PluginSupport.h"
#include "Quor/ClassFactory.h"
#include "refhost/HostReports.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

using velmar::utility::UTF16String;

class HostState {
 public:
  struct ClassEntry {
    std::string idName;
    std::string className;
    Quor::ClassCreateFunc create;
    Quor::ClassCategoriesFunc categories;
  };
  struct RegistryFailure {
    std::string operation;
    UTF16String valueName;
    int32_t status;
  };

  static HostState& Get();

  // A copy of the registered module factories, in registration order
  // (takes the lock).
  std::vector<std::pair<velmar::utility::Guid, ML::IPluginModuleFactoryRef>> ModuleFactories();

  // Appends one line to the event log while recording (takes the lock).
  void AddEvent(std::string inEvent);
  // The same, with mMutex held.
  void AddEventLocked(std::string inEvent) {
    if (mRecording) mEvents.push_back(std::move(inEvent));
  }
  // Drops the references to registered module factories, suites, the class
  // registry and the handler (the end of a host's life).
  void DropRegistrations();
  // Raises std::runtime_error when a test asked this registration to throw.
  void ThrowIfRegistrationThrows(const char* inOperation);
  // Consumes an injected failure for inOperation on inValueName; 0 when none.
  int32_t TakeRegistryFailure(const char* inOperation, const UTF16String& inValueName);
  // Restores the switches and clears logs, reports, injected failures and
  // the calling thread's SDK error text.
  void ResetSwitches();

  std::mutex mMutex;

  // Guarded by mMutex.
  bool mRecording = false;  // set by the test library only
  std::vector<std::string> mEvents;
  std::vector<ContractReport> mContractReports;
  std::vector<CrashReport> mCrashReports;
  std::string mRegistrationThrows;
  std::vector<RegistryFailure> mRegistryFailures;
  // How many failures are pending, readable without the lock.
  std::atomic<std::size_t> mRegistryFailureCount{0};
  std::map<velmar::utility::Guid, ClassEntry> mClasses;
  std::vector<std::pair<velmar::utility::Guid, ML::IPluginModuleFactoryRef>> mModuleFactories;
  std::map<std::pair<std::string, int32_t>, const void*> mSuites;
  ML::ImportableFileTypeUtils::ProjectConverterFileFilterHandler mFilterHandler = nullptr;
  bool mSuiteRegistryRefuses = false;
  bool mThrowErrorThrows = false;

 private:
  HostState() = default;
};

}  // namespace refhost
