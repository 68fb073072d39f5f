#pragma once

#include "ML/PluginLibraryLoadHandle.h"
#include "Quor/QuorUnknown.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

// One plug-in library file, as the plug-in framework knows it. The object
// keeps the library's code mapped for as long as it lives once it has been
// loaded, so functions it handed out stay callable while it is referenced.
class IPluginLibrary : public Quor::QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0x64AC1DCE, 0x3D69, 0x4870, 0x98, 0x7A, 0xE7,
                                              0xD6,       0x6C,   0x58,   0x74, 0xD1};

  // Loads the library if needed. The handle's object is null when the
  // library cannot be loaded.
  virtual PluginLibraryLoadHandle Load() = 0;
  // The exported function of that name, or null (loads the library first).
  virtual void* GetEntryPoint(const velmar::utility::UTF16String& inName) = 0;

  // The library's file path, as the framework found it.
  virtual velmar::utility::UTF16String GetFilePath() = 0;
};

}  // namespace ML
