// The stand-in host's plug-in library object: one library file, loaded on
// first need and kept loaded for as long as the object lives, so entry
// points it handed out stay callable while anyone holds a reference to it.
// Reference-counted; Load and GetEntryPoint may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "HostAPI.h"
#include "ML/IPluginLibrary.h"
#include "ML/IPluginModuleFactory.h"
#include "Quor/Implements.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

class PluginLibrary;

using PluginLibraryBase =
    Quor::Implements<PluginLibrary, Quor::Faces<ML::IPluginLibrary>, Quor::Answer<ML::IPluginLibrary>,
                     Quor::Answer<Quor::QuorUnknown, ML::IPluginLibrary>>;

class HOST_API PluginLibrary final : public PluginLibraryBase {
 public:
  // Not loaded yet; the caller owns the one reference the object starts with.
  explicit PluginLibrary(const velmar::utility::UTF16String& inPath);
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  ~PluginLibrary() override;

  // The handle's object holds a reference to this library object; null when
  // the file cannot be loaded (LoadError then says why).
  ML::PluginLibraryLoadHandle Load() override;
  void* GetEntryPoint(const velmar::utility::UTF16String& inName) override;
  velmar::utility::UTF16String GetFilePath() override;

  // The loader's message from the last load that failed; empty once loaded.
  std::string LoadError() const;
  bool IsLoaded() const;

 private:
  // Loads the file unless it is loaded already; call with mMutex held.
  bool EnsureLoadedLocked();

  const velmar::utility::UTF16String mPath;
  mutable std::mutex mMutex;
  void* mHandle;           // guarded by mMutex; closed by the destructor
  std::string mLoadError;  // guarded by mMutex
};

// A plug-in library object for the file; not loaded until asked to.
HOST_API ML::IPluginLibraryRef OpenPluginLibrary(const velmar::utility::UTF16String& inPath);

}  // namespace refhost
