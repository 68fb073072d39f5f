#include "CountingLibrary.h"

#include <utility>

#include "refhost/PluginLibrary.h"

namespace keelson_test {

class CountingLibrary::HeldLoad final : public ML::PluginLibraryLoad {
 public:
  HeldLoad(CountingLibrary* inLibrary, ML::PluginLibraryLoadHandle inReal)
      : mLibrary(Quor::InterfaceRef<CountingLibrary>::Share(inLibrary)), mReal(std::move(inReal)) {}

 private:
  Quor::InterfaceRef<CountingLibrary> mLibrary;
  ML::PluginLibraryLoadHandle mReal;
};

Quor::InterfaceRef<CountingLibrary> CountingLibrary::Wrap(ML::IPluginLibraryRef inReal) {
  return Quor::InterfaceRef<CountingLibrary>::Adopt(new CountingLibrary(std::move(inReal)));
}

Quor::InterfaceRef<CountingLibrary> CountingLibrary::Open(const velmar::utility::UTF16String& inPath) {
  return Wrap(refhost::OpenPluginLibrary(inPath));
}

CountingLibrary::CountingLibrary(ML::IPluginLibraryRef inReal) : mReal(std::move(inReal)), mReferences(1) {}

void CountingLibrary::AddRef() { mReferences.fetch_add(1); }

void CountingLibrary::Release() {
  if (mReferences.fetch_sub(1) == 1) delete this;
}

int32_t CountingLibrary::QueryInterface(const velmar::utility::Guid& inIID, void** outInterface) {
  int32_t status = LookupInterface(inIID, outInterface);
  if (status >= 0) AddRef();
  return status;
}

int32_t CountingLibrary::LookupInterface(const velmar::utility::Guid& inIID, void** outInterface) {
  if (inIID == ML::IPluginLibrary::kIID || inIID == Quor::QuorUnknown::kIID) {
    *outInterface = static_cast<ML::IPluginLibrary*>(this);
    return 0;
  }
  *outInterface = nullptr;
  return Quor::kStatusNoSuchInterface;
}

ML::PluginLibraryLoadHandle CountingLibrary::Load() {
  ++mLoadCalls;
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
