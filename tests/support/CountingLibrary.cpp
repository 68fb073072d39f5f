/*
 * Passes each plug-in library call on to a wrapped real object and records the load count and the
 * entry point names asked for. A successful Load returns a handle whose object owns the real
 * handle and a reference on the wrapper, so held loads raise its reference count.
 */
#include "CountingLibrary.h"

#include <utility>

#include "refhost/PluginLibrary.h"

namespace keelson_test {

class CountingLibrary::HeldLoad final : public ML::PluginLibraryLoad {
 public:
  HeldLoad(CountingLibrary* inLibrary, ML::PluginLibraryLoadHandle inReal)
      : mLibrary(Quor::InterfaceRef<CountingLibrary>::Share(inLibrary)), mReal(std::move(inReal)) {}

 private:
  // Members are destroyed in reverse order, so the real handle goes while this reference still
  // keeps the wrapper and its real library object alive.
  Quor::InterfaceRef<CountingLibrary> mLibrary;
  ML::PluginLibraryLoadHandle mReal;
};

Quor::InterfaceRef<CountingLibrary> CountingLibrary::Wrap(ML::IPluginLibraryRef inReal) {
  return Quor::InterfaceRef<CountingLibrary>::Adopt(new CountingLibrary(std::move(inReal)));
}

Quor::InterfaceRef<CountingLibrary> CountingLibrary::Open(const velmar::utility::UTF16String& inPath) {
  return Wrap(refhost::OpenPluginLibrary(inPath));
}

CountingLibrary::CountingLibrary(ML::IPluginLibraryRef inReal) : CountingLibraryBase(1), mReal(std::move(inReal)) {}

ML::PluginLibraryLoadHandle CountingLibrary::Load() {
  ++mLoadCalls;
  // The call is counted first, so a forced failure still shows in LoadCalls().
  if (mLoadFails) return ML::PluginLibraryLoadHandle::Create(nullptr);
  ML::PluginLibraryLoadHandle real = mReal->Load();
  if (real.get() == nullptr) return ML::PluginLibraryLoadHandle::Create(nullptr);
  return ML::PluginLibraryLoadHandle::Create(new HeldLoad(this, std::move(real)));
}

void* CountingLibrary::GetEntryPoint(const velmar::utility::UTF16String& inName) {
  mEntryPointNames.push_back(inName);
  return mReal->GetEntryPoint(inName);
}

velmar::utility::UTF16String CountingLibrary::GetFilePath() { return mReal->GetFilePath(); }

}  // namespace keelson_test
