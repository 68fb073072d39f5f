/*
 * Opens one plug-in library on first need and keeps it open. Load and GetEntryPoint both go
 * through EnsureLoadedLocked, which holds at most one handle until the destructor closes it.
 * mMutex guards the handle and the load error; mPath is set at construction and read without the
 * lock.
 */
#include "refhost/PluginLibrary.h"

#include "LoadedPluginLibrary.h"
#include "platform/PlatformLibrary.h"
#include "refhost/TextConversion.h"

namespace refhost {

ML::IPluginLibraryRef OpenPluginLibrary(const velmar::utility::UTF16String& inPath) {
  return ML::IPluginLibraryRef::Adopt(new PluginLibrary(inPath));
}

PluginLibrary::PluginLibrary(const velmar::utility::UTF16String& inPath)
    : PluginLibraryBase(1), mPath(inPath), mHandle(nullptr) {}

PluginLibrary::~PluginLibrary() {
  if (mHandle != nullptr) PlatformLibrary::Close(mHandle);
}

// The caller holds mMutex, which must not be locked again here. A failed open leaves mHandle null,
// so the next call tries again.
bool PluginLibrary::EnsureLoadedLocked() {
  if (mHandle != nullptr) return true;
  std::string error;
  mHandle = PlatformLibrary::Open(mPath, error);
  mLoadError = mHandle != nullptr ? std::string() : error;
  return mHandle != nullptr;
}

ML::PluginLibraryLoadHandle PluginLibrary::Load() {
  bool loaded;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    loaded = EnsureLoadedLocked();
  }
  return ML::PluginLibraryLoadHandle::Create(loaded ? new LoadedPluginLibrary(this) : nullptr);
}

void* PluginLibrary::GetEntryPoint(const velmar::utility::UTF16String& inName) {
  std::string name = ToUTF8(inName);
  // The lookup takes a C string: "a\0b" would otherwise be looked up as "a".
  if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
  std::lock_guard<std::mutex> lock(mMutex);
  if (!EnsureLoadedLocked()) return nullptr;
  return PlatformLibrary::Symbol(mHandle, name.c_str());
}

velmar::utility::UTF16String PluginLibrary::GetFilePath() { return mPath; }

std::string PluginLibrary::LoadError() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLoadError;
}

bool PluginLibrary::IsLoaded() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHandle != nullptr;
}

}  // namespace refhost
