// Helpers for the converter module's tests: modules bound to real plug-in
// library objects, capability records and the property cache's values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "CountingLibrary.h"
#include "ML/IPluginLibrary.h"
#include "ML/IPluginModuleFactory.h"
#include "PluginCopies.h"
#include "ProjectConverterModule.h"
#include "ProjectConverterPlugin.h"
#include "Quor/RegistryKey.h"
#include "ScriptedPluginControl.h"
#include "refhost/PluginLibrary.h"
#include "refhost/TestHooks.h"

namespace moduletest {

using keelson_test::CountingLibrary;
using keelson_test::PluginCopies;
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

// Whether the process has the file mapped as a library, by anyone.
bool IsLibraryMapped(const std::string& inPath);

// ---- capability records ---------------------------------------------------------

ProjectConverterInfoRec EmptyInfo();

ProjectConverterInfoRec OpenInfo(const std::u16string& inDescription, const std::u16string& inExtensions,
                                 const std::u16string& inDisplayName, int32_t inPriority = 0);

ProjectConverterInfoRec WithSave(ProjectConverterInfoRec inInfo, const std::u16string& inDescription,
                                 const std::u16string& inExtensions, const std::u16string& inDisplayName);

ProjectConverterInfoRec SaveInfo(const std::u16string& inDescription, const std::u16string& inExtensions,
                                 const std::u16string& inDisplayName);

// Description, NUL, extensions, NUL.
UTF16String FilterPair(const std::u16string& inDescription, const std::u16string& inExtensions);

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

std::ostream& operator<<(std::ostream& ioStream, const StoredValue& inValue);

inline StoredValue Number(const std::string& inName, uint32_t inValue) {
  return StoredValue{inName, true, inValue, UTF16String()};
}
inline StoredValue Text(const std::string& inName, const UTF16String& inValue) {
  return StoredValue{inName, false, 0, inValue};
}

std::vector<StoredValue> StoredValues(const Quor::RegistryKey& inKey);

void Store(Quor::RegistryKey& ioKey, const std::vector<StoredValue>& inValues);

// The status of a read that found every value it needed.
constexpr int32_t kStatusPropertiesRead = 0x20070000;

}  // namespace moduletest
