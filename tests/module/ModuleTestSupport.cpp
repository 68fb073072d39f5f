/*
 * Supplies the converter module's tests with capability records and turns registry keys into
 * values that can be compared and printed. Each record starts from one zeroed record and is filled
 * one direction at a time, open or save, so a test sets just the fields it is about. Values
 * written by Store can be read back through StoredValues in the same form. Nothing is kept between
 * calls.
 */
#include "ModuleTestSupport.h"

#include <cstring>
#include <filesystem>
#include <ostream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace moduletest {

bool IsLibraryMapped(const std::string& inPath) {
#if defined(_WIN32)
  return GetModuleHandleW(std::filesystem::path(inPath).wstring().c_str()) != nullptr;
#else
  // RTLD_NOLOAD answers only for a library already mapped, but a successful answer still adds a
  // reference. The handle is therefore closed at once, or asking would itself keep the library
  // mapped.
  void* handle = dlopen(inPath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
#endif
}

ProjectConverterInfoRec EmptyInfo() {
  ProjectConverterInfoRec info;
  // The zeroed bytes are also what a test compares a received record with by memcmp.
  std::memset(&info, 0, sizeof info);
  return info;
}

ProjectConverterInfoRec OpenInfo(const std::u16string& inDescription, const std::u16string& inExtensions,
                                 const std::u16string& inDisplayName, int32_t inPriority) {
  ProjectConverterInfoRec info = EmptyInfo();
  info.canOpen = 1;
  keelson_test::SetInfoText(info.openFormatDescription, inDescription);
  keelson_test::SetInfoText(info.openSupportedExtensions, inExtensions);
  keelson_test::SetInfoText(info.openDisplayName, inDisplayName);
  info.openPriority = inPriority;
  return info;
}

// Works on its own copy of the record, so the caller's stays as it was and the open fields pass
// through unchanged.
ProjectConverterInfoRec WithSave(ProjectConverterInfoRec inInfo, const std::u16string& inDescription,
                                 const std::u16string& inExtensions, const std::u16string& inDisplayName) {
  inInfo.canSave = 1;
  keelson_test::SetInfoText(inInfo.saveFormatDescription, inDescription);
  keelson_test::SetInfoText(inInfo.saveSupportedExtensions, inExtensions);
  keelson_test::SetInfoText(inInfo.saveDisplayName, inDisplayName);
  return inInfo;
}

ProjectConverterInfoRec SaveInfo(const std::u16string& inDescription, const std::u16string& inExtensions,
                                 const std::u16string& inDisplayName) {
  return WithSave(EmptyInfo(), inDescription, inExtensions, inDisplayName);
}

// "ab" and "ext" give 2 + 1 + 3 + 1 = 7 units.
UTF16String FilterPair(const std::u16string& inDescription, const std::u16string& inExtensions) {
  std::u16string pair = inDescription;
  pair.push_back(u'\0');
  pair += inExtensions;
  pair.push_back(u'\0');
  return U(pair);
}

std::ostream& operator<<(std::ostream& ioStream, const StoredValue& inValue) {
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

std::vector<StoredValue> StoredValues(const Quor::RegistryKey& inKey) {
  std::vector<StoredValue> values;
  for (const Quor::RegistryKey::Value& value : inKey.GetValues()) {
    // The field that does not apply is set to 0 or to empty, as Number and Text do, so that
    // operator== can compare all four.
    bool isNumber = value.kind == Quor::RegistryKey::ValueKind::kUInt32;
    values.push_back(StoredValue{refhost::ToUTF8(value.name), isNumber, isNumber ? value.number : 0,
                                 isNumber ? UTF16String() : value.text});
  }
  return values;
}

void Store(Quor::RegistryKey& ioKey, const std::vector<StoredValue>& inValues) {
  for (const StoredValue& value : inValues) {
    UTF16String name = refhost::FromUTF8(value.name);
    int32_t status = value.isNumber ? ioKey.SetUInt32Value(name, value.number) : ioKey.SetStringValue(name, value.text);
    // A failed assertion leaves Store alone; the calling test runs on.
    ASSERT_EQ(status, 0) << value.name;
  }
}

}  // namespace moduletest
