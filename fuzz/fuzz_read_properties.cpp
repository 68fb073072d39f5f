// Arbitrary stored values read into a fresh module, as the plug-in
// framework does for a plug-in whose cache entry is current: whatever a
// damaged, foreign or hand-edited key holds (any names, numbers where texts
// belong and the reverse, texts of any units), and reads that fail.
//
// Input, decoded by FuzzInput:
//   byte     bit 0: bind the module to the fuzz plug-in's library (else to
//            none); bit 1: make one read fail (next three fields);
//            bit 2: read the key a second time
//   [byte    which value's read fails: index among the thirteen names]
//   [byte    bit 0: its number read, else its string read]
//   [number  the failure status, made negative]
//   then, to the end, values to store:
//   byte     the name: index among the thirteen names, or (13 to 15) a name
//            of any units that follows
//   byte     bit 0: a string of any units follows, else a 32-bit number
//
// Checked: the status is the success status or the failing read's own;
// after a success, every value the module had to read is answered exactly
// as stored and a direction not stored as offered keeps its initial values;
// after a failure the module stays unusable; usable only when a direction
// is.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzPluginLibrary.h"
#include "ModuleState.h"
#include "ProjectConverterModule.h"
#include "Quor/RegistryKey.h"
#include "refhost/TestHooks.h"

namespace {

using fuzz::Capture;
using fuzz::ModuleState;
using velmar::utility::UTF16String;

constexpr int32_t kStatusPropertiesRead = 0x20070000;

const char* const kValueNames[] = {"CanOpen",
                                   "OpenHasSetup",
                                   "OpenFormatDescription",
                                   "OpenSupportedExtensions",
                                   "OpenDisplayName",
                                   "OpenPriority",
                                   "OpenFileFilterString",
                                   "CanSave",
                                   "SaveHasSetup",
                                   "SaveFormatDescription",
                                   "SaveSupportedExtensions",
                                   "SaveDisplayName",
                                   "SaveFileFilterString"};
constexpr size_t kValueNameCount = sizeof kValueNames / sizeof kValueNames[0];

UTF16String ValueName(size_t inIndex) { return refhost::FromUTF8(kValueNames[inIndex % kValueNameCount]); }

// The key as stored, by name.
std::map<UTF16String, Quor::RegistryKey::Value> ByName(const Quor::RegistryKey& inKey) {
  std::map<UTF16String, Quor::RegistryKey::Value> values;
  for (const Quor::RegistryKey::Value& value : inKey.GetValues()) values[value.name] = value;
  return values;
}

class StoredValues {
 public:
  explicit StoredValues(const Quor::RegistryKey& inKey) : mValues(ByName(inKey)) {}

  // The stored number; only called for values a successful read found.
  uint32_t Number(const char* inName) const {
    const Quor::RegistryKey::Value& value = Find(inName);
    FUZZ_CHECK(value.kind == Quor::RegistryKey::ValueKind::kUInt32);
    return value.number;
  }
  const UTF16String& Text(const char* inName) const {
    const Quor::RegistryKey::Value& value = Find(inName);
    FUZZ_CHECK(value.kind == Quor::RegistryKey::ValueKind::kString);
    return value.text;
  }

 private:
  const Quor::RegistryKey::Value& Find(const char* inName) const {
    auto found = mValues.find(refhost::FromUTF8(inName));
    FUZZ_CHECK(found != mValues.end());
    return found->second;
  }

  std::map<UTF16String, Quor::RegistryKey::Value> mValues;
};

// After a read that reported success.
void CheckReadState(const ModuleState& inState, const Quor::RegistryKey& inKey) {
  const StoredValues stored(inKey);
  FUZZ_CHECK(inState.canOpen == (stored.Number("CanOpen") != 0));
  if (inState.canOpen) {
    FUZZ_CHECK(inState.openHasSetup == (stored.Number("OpenHasSetup") != 0));
    (void)stored.Text("OpenFormatDescription");
    FUZZ_CHECK(inState.openExtensions == stored.Text("OpenSupportedExtensions"));
    FUZZ_CHECK(inState.openDisplayName == stored.Text("OpenDisplayName"));
    FUZZ_CHECK(inState.priority == static_cast<int32_t>(stored.Number("OpenPriority")));
    // Taken as stored, not rebuilt from the texts.
    FUZZ_CHECK(inState.openFilter == stored.Text("OpenFileFilterString"));
  } else {
    FUZZ_CHECK(!inState.openHasSetup && inState.openExtensions.empty() && inState.openDisplayName.empty() &&
               inState.openFilter.empty() && inState.priority == 0);
  }
  FUZZ_CHECK(inState.canSave == (stored.Number("CanSave") != 0));
  if (inState.canSave) {
    FUZZ_CHECK(inState.saveHasSetup == (stored.Number("SaveHasSetup") != 0));
    (void)stored.Text("SaveFormatDescription");
    FUZZ_CHECK(inState.saveExtensions == stored.Text("SaveSupportedExtensions"));
    FUZZ_CHECK(inState.saveDisplayName == stored.Text("SaveDisplayName"));
    FUZZ_CHECK(inState.saveFilter == stored.Text("SaveFileFilterString"));
  } else {
    FUZZ_CHECK(!inState.saveHasSetup && inState.saveExtensions.empty() && inState.saveDisplayName.empty() &&
               inState.saveFilter.empty());
  }
  FUZZ_CHECK(inState.unusable == !(inState.canOpen || inState.canSave));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  (void)fuzz::FuzzPluginLibrary::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  refhost::Reset();
  fuzz::FuzzInput input(inData, inSize);

  const uint8_t flags = input.Byte();
  const bool bindLibrary = (flags & 1) != 0;
  const bool injectFailure = (flags & 2) != 0;
  const bool readTwice = (flags & 4) != 0;
  int32_t injectedStatus = Quor::kRegistryStatusNotFound;
  if (injectFailure) {
    const UTF16String name = ValueName(input.Byte());
    const char* operation = (input.Byte() & 1) ? "GetUInt32Value" : "GetStringValue";
    injectedStatus = static_cast<int32_t>(input.Number() | 0x80000000u);
    refhost::FailRegistryOperation(operation, name, injectedStatus);
  }

  Quor::RegistryKey key;
  while (!input.AtEnd()) {
    const uint8_t nameChoice = input.Byte() % 16;
    const UTF16String name = nameChoice < kValueNameCount ? ValueName(nameChoice) : input.Units();
    if (input.Byte() & 1) {
      FUZZ_CHECK(key.SetStringValue(name, input.Units()) == 0);
    } else {
      FUZZ_CHECK(key.SetUInt32Value(name, input.Number()) == 0);
    }
  }

  ML::ProjectConverterModuleRef module = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
  Quor::InterfaceRef<Quor::QuorUnknown> library;
  if (bindLibrary) library = Quor::InterfaceRef<Quor::QuorUnknown>::Share(fuzz::FuzzPluginLibrary::Get().Library());
  module->SetPluginLibrary(std::move(library), false);

  const int32_t status = module->ReadProperties(key);
  FUZZ_CHECK(status == kStatusPropertiesRead || status < 0);
  const ModuleState state = Capture(*module);
  if (status == kStatusPropertiesRead) {
    CheckReadState(state, key);
  } else {
    // The failing read's own status, passed on unchanged.
    FUZZ_CHECK(status == Quor::kRegistryStatusNotFound || status == Quor::kRegistryStatusWrongType ||
               status == injectedStatus);
    // Nothing made this fresh module usable before the failed read.
    FUZZ_CHECK(state.unusable);
  }
  FUZZ_CHECK(state.unusable || state.canOpen || state.canSave);

  if (readTwice) {
    // The same key read again gives the same answer, unless the first read
    // used up the injected failure.
    const int32_t again = module->ReadProperties(key);
    FUZZ_CHECK(again == kStatusPropertiesRead || again < 0);
    if (!injectFailure) {
      FUZZ_CHECK(again == status);
      FUZZ_CHECK(Capture(*module) == state);
    } else if (again == kStatusPropertiesRead) {
      CheckReadState(Capture(*module), key);
    }
  }

  // Reading never reaches the plug-in.
  FUZZ_CHECK(refhost::CrashReports().empty());
  return 0;
}
