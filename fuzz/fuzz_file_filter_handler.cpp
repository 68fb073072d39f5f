// The importer's file-filter handler over arbitrary filter strings: modules
// filled from a key whose "OpenFileFilterString" holds any units (so the
// pair form, its NULs and its parentheses are all the input's), kept by the
// one factory, and the handler run both as the importer runs it and
// directly; NormalizeFilterExtension on its own too.
//
// Input, decoded by FuzzInput:
//   byte     bit 0: the boolean argument; bits 1 to 3: how many modules
//   units    what the output string holds before the call
//   byte     how many extensions the set holds before the call (up to 3),
//            then their units
//   per module:
//   byte     bit 0: "CanOpen" nonzero, bit 1: "CanSave" nonzero
//   units    its open filter string; units: its save filter string
//
// Checked: the output is the open filter strings of the modules that can
// open, in the order added, joined as they are; the set gains exactly the
// normalised text between the first "(" and the first ")" of each; the
// boolean changes nothing; the installed handler and the direct call agree;
// the factory goes when the last reference does.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzPluginLibrary.h"
#include "Gantry.h"
#include "Keelson/Keelson.h"
#include "ML/IPluginModuleFactory.h"
#include "ProjectConverterFactory.h"
#include "ProjectConverterFileFilterHandler.h"
#include "Quor/RegistryKey.h"
#include "refhost/TestHooks.h"

namespace {

using velmar::utility::UTF16String;
using ExtensionSet = ML::ImportableFileTypeUtils::ExtensionSet;

constexpr int32_t kStatusPropertiesRead = 0x20070000;
constexpr int32_t kNoFactory = -10000000;

UTF16String Name(const char* inAscii) { return refhost::FromUTF8(inAscii); }

struct ModuleValues {
  bool canOpen;
  bool canSave;
  UTF16String openFilter;
  UTF16String saveFilter;
};

// The key a module with these values was cached under; texts that play no
// part here are fixed.
Quor::RegistryKey MakeKey(const ModuleValues& inValues) {
  Quor::RegistryKey key;
  key.SetUInt32Value(Name("CanOpen"), inValues.canOpen ? 1 : 0);
  key.SetUInt32Value(Name("OpenHasSetup"), 0);
  key.SetStringValue(Name("OpenFormatDescription"), u"Fuzz format");
  key.SetStringValue(Name("OpenSupportedExtensions"), u"*.fuzz");
  key.SetStringValue(Name("OpenDisplayName"), u"Fuzz opener");
  key.SetUInt32Value(Name("OpenPriority"), 0);
  key.SetStringValue(Name("OpenFileFilterString"), inValues.openFilter);
  key.SetUInt32Value(Name("CanSave"), inValues.canSave ? 1 : 0);
  key.SetUInt32Value(Name("SaveHasSetup"), 0);
  key.SetStringValue(Name("SaveFormatDescription"), u"Fuzz format");
  key.SetStringValue(Name("SaveSupportedExtensions"), u"*.fuzz");
  key.SetStringValue(Name("SaveDisplayName"), u"Fuzz saver");
  key.SetStringValue(Name("SaveFileFilterString"), inValues.saveFilter);
  return key;
}

// The extension entry as the importer expects it, worked out unit by unit.
UTF16String ExpectedNormalized(const UTF16String& inText) {
  bool starDot = false;
  for (size_t i = 0; i + 1 < inText.size(); ++i) {
    if (inText[i] == u'*' && inText[i + 1] == u'.') starDot = true;
  }
  UTF16String result;
  for (size_t i = starDot ? 2 : 0; i < inText.size(); ++i) {
    const char16_t unit = inText[i];
    result.push_back(unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 0x20) : unit);
  }
  return result;
}

void CheckNormalize(const UTF16String& inText) {
  FUZZ_CHECK(ML::NormalizeFilterExtension(inText) == ExpectedNormalized(inText));
}

// The text between the first "(" and the first ")" of a filter pair; to
// the end of the pair when the ")" comes first. False without both.
bool ParenthesisedPart(const UTF16String& inFilter, UTF16String& outPart) {
  size_t open = UTF16String::npos;
  size_t close = UTF16String::npos;
  for (size_t i = 0; i < inFilter.size(); ++i) {
    if (inFilter[i] == u'(' && open == UTF16String::npos) open = i;
    if (inFilter[i] == u')' && close == UTF16String::npos) close = i;
  }
  if (open == UTF16String::npos || close == UTF16String::npos) return false;
  outPart.clear();
  for (size_t i = open + 1; i < inFilter.size() && (close < open || i < close); ++i) outPart.push_back(inFilter[i]);
  return true;
}

struct HandlerOutput {
  UTF16String filter;
  ExtensionSet extensions;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  (void)fuzz::FuzzPluginLibrary::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  refhost::Reset();
  fuzz::FuzzInput input(inData, inSize);

  const uint8_t flags = input.Byte();
  const bool argument = (flags & 1) != 0;
  const size_t moduleCount = (flags >> 1) & 7;
  HandlerOutput before;
  before.filter = input.Units();
  const size_t extensionCount = input.Byte() % 4;
  for (size_t i = 0; i < extensionCount; ++i) before.extensions.insert(input.Units());
  std::vector<ModuleValues> modules;
  for (size_t i = 0; i < moduleCount; ++i) {
    const uint8_t kinds = input.Byte();
    ModuleValues values{(kinds & 1) != 0, (kinds & 2) != 0, input.Units(), input.Units()};
    modules.push_back(values);
  }

  // What the handler must give back.
  HandlerOutput expected = before;
  expected.filter.clear();
  for (const ModuleValues& values : modules) {
    CheckNormalize(values.openFilter);
    if (!values.canOpen) continue;
    expected.filter += values.openFilter;
    UTF16String part;
    if (ParenthesisedPart(values.openFilter, part)) {
      CheckNormalize(part);
      expected.extensions.insert(ExpectedNormalized(part));
    }
  }

  ML::Keelson::Initialize();
  {
    // Modules as the framework makes them for current cache entries, then
    // hands back; the factory keeps those that can open or save.
    Quor::InterfaceRef<ML::ProjectConverterFactory> factory = ML::ProjectConverterFactory::GetInstance();
    for (const ModuleValues& values : modules) {
      ML::IPluginModuleRef module =
          factory->CreatePluginModule(ML::IPluginLibraryRef::Share(fuzz::FuzzPluginLibrary::Get().Library()));
      Quor::RegistryKey key = MakeKey(values);
      FUZZ_CHECK(module->ReadProperties(key) == kStatusPropertiesRead);
      factory->AddPluginModule(std::move(module));
    }
  }

  // As the importer calls it, through the installed handler and the
  // framework's factory, with both values of the argument; then directly.
  for (bool value : {argument, !argument}) {
    HandlerOutput output = before;
    FUZZ_CHECK(refhost::BuildImportableFileTypes(value, output.filter, output.extensions));
    FUZZ_CHECK(output.filter == expected.filter);
    FUZZ_CHECK(output.extensions == expected.extensions);
  }
  HandlerOutput direct = before;
  ML::ProjectConverterFileFilterHandler(argument, direct.filter, direct.extensions);
  FUZZ_CHECK(direct.filter == expected.filter);
  FUZZ_CHECK(direct.extensions == expected.extensions);

  // Everything goes: the handler, the registrations, and with the last
  // reference the factory and its modules.
  ML::Keelson::Shutdown();
  refhost::DropRegistrations();
  FUZZ_CHECK(ML::ProjectConverterFactory::InstanceCountForTesting() == kNoFactory);
  FUZZ_CHECK(refhost::ContractReports().empty());
  return 0;
}
