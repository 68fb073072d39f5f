// The fuzz plug-in, loaded once for the whole run through the host's own
// plug-in library object, and the function that sets its next answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ML/IPluginLibrary.h"
#include "refhost/TestHooks.h"

namespace fuzz {

class FuzzPluginLibrary {
 public:
  // The one library object of the run. Never destroyed: the modules of the
  // last input may still reach it while the process ends.
  static FuzzPluginLibrary& Get() {
    static FuzzPluginLibrary* sLibrary = new FuzzPluginLibrary();
    return *sLibrary;
  }

  ML::IPluginLibrary* Library() const { return mLibrary.get(); }

  // The record (sizeof(ProjectConverterInfoRec) bytes) and result the plug-in
  // answers its next queries with.
  void SetInfo(const void* inRecord, int32_t inResult) const { mSetInfo(inRecord, inResult); }

 private:
  using SetInfoFunc = void (*)(const void* inRecord, int32_t inResult);

  FuzzPluginLibrary() : mLibrary(refhost::OpenPluginLibrary(refhost::FromUTF8(FUZZ_PLUGIN_PATH))) {
    // Kept loaded by the library object from here on.
    mSetInfo = reinterpret_cast<SetInfoFunc>(mLibrary->GetEntryPoint(u"FuzzPlugin_SetInfo"));
    if (mSetInfo == nullptr) {
      std::fprintf(stderr, "fuzz: cannot load %s\n", FUZZ_PLUGIN_PATH);
      std::abort();
    }
  }

  ML::IPluginLibraryRef mLibrary;
  SetInfoFunc mSetInfo;
};

}  // namespace fuzz
