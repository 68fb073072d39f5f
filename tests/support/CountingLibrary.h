// A plug-in library object that counts the references taken on it, and the
// load handles it gave out that are still held, while every call goes on to
// the framework's real object for the file. It starts with the test's one
// reference and goes with the last, like any component object.
#pragma once

#include <cstdint>
#include <vector>

#include "ML/IPluginLibrary.h"
#include "ML/IPluginModuleFactory.h"
#include "Quor/Implements.h"
#include "Quor/InterfaceRef.h"

namespace keelson_test {

class CountingLibrary;

using CountingLibraryBase =
    Quor::Implements<CountingLibrary, Quor::Faces<ML::IPluginLibrary>, Quor::Answer<ML::IPluginLibrary>,
                     Quor::Answer<Quor::QuorUnknown, ML::IPluginLibrary>>;

class CountingLibrary final : public CountingLibraryBase {
 public:
  // Gives the one reference the new object starts with.
  static Quor::InterfaceRef<CountingLibrary> Wrap(ML::IPluginLibraryRef inReal);
  // Wraps the framework's library object for the file at inPath.
  static Quor::InterfaceRef<CountingLibrary> Open(const velmar::utility::UTF16String& inPath);

  // Every reference held, the test's own included.
  int32_t References() const { return ReferenceCount(); }
  // Gives a new reference, for handing to the code under test.
  ML::IPluginLibraryRef Reference() { return ML::IPluginLibraryRef::Share(this); }
  // From now on Load hands back a handle without an object, as for a file
  // that can no longer be loaded.
  void SetLoadFails(bool inFails) { mLoadFails = inFails; }
  int32_t LoadCalls() const { return mLoadCalls; }
  const std::vector<velmar::utility::UTF16String>& EntryPointNames() const { return mEntryPointNames; }

  // The handle's object holds a reference on this object besides the real
  // handle, so a handle kept too long shows in References().
  ML::PluginLibraryLoadHandle Load() override;
  void* GetEntryPoint(const velmar::utility::UTF16String& inName) override;
  velmar::utility::UTF16String GetFilePath() override;

 private:
  class HeldLoad;

  explicit CountingLibrary(ML::IPluginLibraryRef inReal);
  ~CountingLibrary() override = default;

  ML::IPluginLibraryRef mReal;
  int32_t mLoadCalls = 0;
  bool mLoadFails = false;
  std::vector<velmar::utility::UTF16String> mEntryPointNames;
};

}  // namespace keelson_test
