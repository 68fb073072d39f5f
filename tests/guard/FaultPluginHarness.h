// Test-side helpers for the guard tests: the fault plug-in loaded through
// the host's plug-in library object, requests for it, and checks of the
// thread state a fault must not leave behind.
#pragma once

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <cstdint>
#include <stdexcept>

#include "CallProjectConverterModuleGuarded.h"
#include "FaultPlugin.h"
#include "Faults.h"
#include "ML/IPluginLibrary.h"
#include "ML/IPluginModuleFactory.h"
#include "ProjectConverterPlugin.h"
#include "refhost/TestHooks.h"
#include "velmar/utility/exceptions/SEHFilter.h"

namespace keelson_test {

// The fault plug-in, loaded once for the process and kept loaded.
class FaultPluginLibrary {
 public:
  static const FaultPluginLibrary& Get() {
    static const FaultPluginLibrary library;
    return library;
  }

  PluginEntryFunc Entry() const { return mEntry; }

 private:
  FaultPluginLibrary() : mLibrary(refhost::OpenPluginLibrary(refhost::FromUTF8(FAULT_PLUGIN_PATH))) {
    if (!mLibrary) throw std::runtime_error("fault plug-in: no library object");
    mLoad = mLibrary->Load();
    mEntry = reinterpret_cast<PluginEntryFunc>(mLibrary->GetEntryPoint(u"xProjectConverterEntry"));
    if (mEntry == nullptr) throw std::runtime_error("fault plug-in: no entry point");
  }

  ML::IPluginLibraryRef mLibrary;
  ML::PluginLibraryLoadHandle mLoad;
  PluginEntryFunc mEntry = nullptr;
};

inline PluginEntryFunc FaultEntry() { return FaultPluginLibrary::Get().Entry(); }

inline FaultPluginRequest Request(int32_t inFault, int32_t inResult = 0, void (*inCallback)(void*) = nullptr,
                                  void* inArg = nullptr) {
  FaultPluginRequest request{};
  request.fault = inFault;
  request.result = inResult;
  request.callback = inCallback;
  request.callbackArg = inArg;
  return request;
}

// A guarded call of the conversion selector with the request as its record.
inline int32_t GuardedCall(FaultPluginRequest& ioRequest, const velmar::utility::UTF16String& inName) {
  return ML::CallProjectConverterModuleGuarded(FaultEntry(), kSelectorOpen, &ioRequest, inName);
}

#if !defined(_WIN32)
// Which of the fault signals the calling thread has blocked, as a bit set
// (0 when none).
inline unsigned BlockedFaultSignals() {
  sigset_t current;
  sigemptyset(&current);
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
  unsigned blocked = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (sigismember(&current, signals[i])) blocked |= 1u << i;
  }
  return blocked;
}
#else
// Windows has no signal masks for a fault to leave behind.
inline unsigned BlockedFaultSignals() { return 0; }
#endif

#if defined(__x86_64__)
inline uint32_t ReadMxcsr() {
  uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}
inline void WriteMxcsr(uint32_t inValue) { __asm__ volatile("ldmxcsr %0" : : "m"(inValue)); }
inline uint16_t ReadX87ControlWord() {
  uint16_t value;
  __asm__ volatile("fnstcw %0" : "=m"(value));
  return value;
}
inline void WriteX87ControlWord(uint16_t inValue) { __asm__ volatile("fldcw %0" : : "m"(inValue)); }

// Host code that faults when the plug-in calls back into it.
inline void HostNullWrite(void*) { __asm__ volatile("movl $1, (%0)" : : "r"(static_cast<uintptr_t>(0)) : "memory"); }
inline void HostIllegalInstruction(void*) { __asm__ volatile("ud2"); }
#endif

// Sets a floating-point control state unlike the one a signal handler
// starts with, and puts the old one back at the end of the scope.
class NonDefaultFloatingPointControl {
 public:
#if defined(__x86_64__)
  // Round toward zero, all exceptions masked, in both units. (Nothing
  // valgrind does not model, such as flush-to-zero or x87 precision.)
  static constexpr uint32_t kMxcsr = 0x1F80u | 0x6000u;
  static constexpr uint16_t kX87 = 0x037Fu | 0x0C00u;

  NonDefaultFloatingPointControl() : mOldMxcsr(ReadMxcsr()), mOldX87(ReadX87ControlWord()) {
    WriteMxcsr(kMxcsr);
    WriteX87ControlWord(kX87);
  }
  ~NonDefaultFloatingPointControl() {
    WriteMxcsr(mOldMxcsr);
    WriteX87ControlWord(mOldX87);
  }

 private:
  uint32_t mOldMxcsr;
  uint16_t mOldX87;
#endif
};

}  // namespace keelson_test
