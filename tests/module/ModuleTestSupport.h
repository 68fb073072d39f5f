// Helpers for the converter module's tests: modules bound to real plug-in
// library objects, a library object that counts the references taken on it,
// private copies of the scripted plug-in, and capability records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "ML/IPluginLibrary.h"
#include "ML/IPluginModuleFactory.h"
#include "ProjectConverterModule.h"
#include "ProjectConverterPlugin.h"
#include "Quor/RegistryKey.h"
#include "ScriptedPluginControl.h"
#include "refhost/PluginLibrary.h"
#include "refhost/TestHooks.h"

namespace moduletest {

using velmar::utility::UTF16String;

inline UTF16String U(const std::u16string& inText) { return UTF16String(inText.data(), inText.size()); }

inline UTF16String ScriptedPath() { return refhost::FromUTF8(SCRIPTED_PLUGIN_PATH); }
inline UTF16String NoEntryPath() { return refhost::FromUTF8(NOENTRY_PLUGIN_PATH); }

// A new module with the one reference its creator adds at once.
inline ML::ProjectConverterModuleRef MakeModule() {
  return ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
}

// A root reference to a library object, as SetPluginLibrary takes it.
inline Quor::InterfaceRef<Quor::QuorUnknown> AsUnknown(ML::IPluginLibrary* inLibrary) {
  return Quor::InterfaceRef<Quor::QuorUnknown>::Share(inLibrary);
}

// A plug-in library object that counts the references taken on it, and the
// load handles it gave out that are still held, while every call goes on to
// the framework's real object for the file. It starts with the test's one
// reference and goes with the last, like any component object.
class CountingLibrary final : public ML::IPluginLibrary {
 public:
  static Quor::InterfaceRef<CountingLibrary> Wrap(ML::IPluginLibraryRef inReal) {
    return Quor::InterfaceRef<CountingLibrary>::Adopt(new CountingLibrary(std::move(inReal)));
  }
  static Quor::InterfaceRef<CountingLibrary> Open(const UTF16String& inPath) {
    return Wrap(refhost::OpenPluginLibrary(inPath));
  }

  int32_t References() const { return mReferences.load(); }
  // From now on Load hands back a handle without an object, as for a file
  // that can no longer be loaded.
  void SetLoadFails(bool inFails) { mLoadFails = inFails; }
  int32_t LoadCalls() const { return mLoadCalls; }
  const std::vector<UTF16String>& EntryPointNames() const { return mEntryPointNames; }

  void AddRef() override { mReferences.fetch_add(1); }
  void Release() override {
    if (mReferences.fetch_sub(1) == 1) delete this;
  }
  int32_t QueryInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    int32_t status = LookupInterface(inIID, outInterface);
    if (status >= 0) AddRef();
    return status;
  }
  int32_t LookupInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    if (inIID == ML::IPluginLibrary::kIID || inIID == Quor::QuorUnknown::kIID) {
      *outInterface = static_cast<ML::IPluginLibrary*>(this);
      return 0;
    }
    *outInterface = nullptr;
    return Quor::kStatusNoSuchInterface;
  }

  // The handle's object holds a reference on this object besides the real
  // handle, so a handle kept too long shows in References().
  ML::PluginLibraryLoadHandle Load() override {
    ++mLoadCalls;
    if (mLoadFails) return ML::PluginLibraryLoadHandle::Create(nullptr);
    ML::PluginLibraryLoadHandle real = mReal->Load();
    if (real.get() == nullptr) return ML::PluginLibraryLoadHandle::Create(nullptr);
    return ML::PluginLibraryLoadHandle::Create(new HeldLoad(this, std::move(real)));
  }
  void* GetEntryPoint(const UTF16String& inName) override {
    mEntryPointNames.push_back(inName);
    return mReal->GetEntryPoint(inName);
  }
  UTF16String GetFilePath() override { return mReal->GetFilePath(); }

 private:
  class HeldLoad final : public ML::PluginLibraryLoad {
   public:
    HeldLoad(CountingLibrary* inLibrary, ML::PluginLibraryLoadHandle inReal)
        : mLibrary(Quor::InterfaceRef<CountingLibrary>::Share(inLibrary)), mReal(std::move(inReal)) {}

   private:
    Quor::InterfaceRef<CountingLibrary> mLibrary;
    ML::PluginLibraryLoadHandle mReal;
  };

  explicit CountingLibrary(ML::IPluginLibraryRef inReal) : mReal(std::move(inReal)), mReferences(1) {}
  ~CountingLibrary() override = default;

  ML::IPluginLibraryRef mReal;
  std::atomic<int32_t> mReferences;
  int32_t mLoadCalls = 0;
  bool mLoadFails = false;
  std::vector<UTF16String> mEntryPointNames;
};

// A private copy of a plug-in file under a name of its own, in a folder of
// its own, so no other test has its image loaded. Removed again at the end.
class PluginCopy {
 public:
  PluginCopy(const char* inSource, const std::string& inName) {
    static int sSerial = 0;
    std::string folder = "keelson-module-test-" + std::to_string(ProcessId()) + "-" + std::to_string(++sSerial);
    mFolder = std::filesystem::temp_directory_path() / folder;
    std::filesystem::create_directories(mFolder);
    mFile = mFolder / (inName + std::filesystem::path(inSource).extension().string());
    std::filesystem::copy_file(inSource, mFile, std::filesystem::copy_options::overwrite_existing);
  }
  ~PluginCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(mFolder, ignored);
  }
  PluginCopy(const PluginCopy&) = delete;
  PluginCopy& operator=(const PluginCopy&) = delete;

  std::string Path() const { return mFile.string(); }
  UTF16String WidePath() const { return refhost::FromUTF8(mFile.string()); }

 private:
  static long ProcessId() {
#if defined(_WIN32)
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
  }

  std::filesystem::path mFolder;
  std::filesystem::path mFile;
};

// Whether the process has the file mapped as a library, by anyone.
inline bool IsLibraryMapped(const std::string& inPath) {
#if defined(_WIN32)
  return GetModuleHandleW(std::filesystem::path(inPath).wstring().c_str()) != nullptr;
#else
  void* handle = dlopen(inPath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
#endif
}

// ---- capability records ---------------------------------------------------------

inline ProjectConverterInfoRec EmptyInfo() {
  ProjectConverterInfoRec info;
  std::memset(&info, 0, sizeof info);
  return info;
}

inline ProjectConverterInfoRec OpenInfo(const std::u16string& inDescription, const std::u16string& inExtensions,
                                        const std::u16string& inDisplayName, int32_t inPriority = 0) {
  ProjectConverterInfoRec info = EmptyInfo();
  info.canOpen = 1;
  keelson_test::SetInfoText(info.openFormatDescription, inDescription);
  keelson_test::SetInfoText(info.openSupportedExtensions, inExtensions);
  keelson_test::SetInfoText(info.openDisplayName, inDisplayName);
  info.openPriority = inPriority;
  return info;
}

inline ProjectConverterInfoRec WithSave(ProjectConverterInfoRec inInfo, const std::u16string& inDescription,
                                        const std::u16string& inExtensions, const std::u16string& inDisplayName) {
  inInfo.canSave = 1;
  keelson_test::SetInfoText(inInfo.saveFormatDescription, inDescription);
  keelson_test::SetInfoText(inInfo.saveSupportedExtensions, inExtensions);
  keelson_test::SetInfoText(inInfo.saveDisplayName, inDisplayName);
  return inInfo;
}

inline ProjectConverterInfoRec SaveInfo(const std::u16string& inDescription, const std::u16string& inExtensions,
                                        const std::u16string& inDisplayName) {
  return WithSave(EmptyInfo(), inDescription, inExtensions, inDisplayName);
}

// Description, NUL, extensions, NUL.
inline UTF16String FilterPair(const std::u16string& inDescription, const std::u16string& inExtensions) {
  std::u16string pair = inDescription;
  pair.push_back(u'\0');
  pair += inExtensions;
  pair.push_back(u'\0');
  return U(pair);
}

// ---- the property cache -----------------------------------------------------------

// One stored value, for comparing a key's contents in order.
struct StoredValue {
  std::string name;
  bool isNumber;
  uint32_t number;
  UTF16String text;

  bool operator==(const StoredValue& inOther) const {
    return name == inOther.name && isNumber == inOther.isNumber && number == inOther.number && text == inOther.text;
  }
};

inline std::ostream& operator<<(std::ostream& ioStream, const StoredValue& inValue) {
  ioStream << inValue.name << "=";
  if (inValue.isNumber) return ioStream << inValue.number;
  ioStream << "\"";
  for (char16_t unit : inValue.text) {
    if (unit >= 0x20 && unit < 0x7F) {
      ioStream << static_cast<char>(unit);
    } else {
      ioStream << "\\u" << std::hex << static_cast<int>(unit) << std::dec;
    }
  }
  return ioStream << "\"";
}

inline StoredValue Number(const std::string& inName, uint32_t inValue) {
  return StoredValue{inName, true, inValue, UTF16String()};
}
inline StoredValue Text(const std::string& inName, const UTF16String& inValue) {
  return StoredValue{inName, false, 0, inValue};
}

inline std::vector<StoredValue> StoredValues(const Quor::RegistryKey& inKey) {
  std::vector<StoredValue> values;
  for (const Quor::RegistryKey::Value& value : inKey.GetValues()) {
    bool isNumber = value.kind == Quor::RegistryKey::ValueKind::kUInt32;
    values.push_back(StoredValue{refhost::ToUTF8(value.name), isNumber, isNumber ? value.number : 0,
                                 isNumber ? UTF16String() : value.text});
  }
  return values;
}

inline void Store(Quor::RegistryKey& ioKey, const std::vector<StoredValue>& inValues) {
  for (const StoredValue& value : inValues) {
    UTF16String name = refhost::FromUTF8(value.name);
    int32_t status = value.isNumber ? ioKey.SetUInt32Value(name, value.number) : ioKey.SetStringValue(name, value.text);
    ASSERT_EQ(status, 0) << value.name;
  }
}

// The status of a read that found every value it needed.
constexpr int32_t kStatusPropertiesRead = 0x20070000;

}  // namespace moduletest
