// Any capability record a plug-in can hand back for "what can you do",
// taken by a fresh module through the real path: the fuzz plug-in loaded by
// the host's library object, its entry point called under the fault guard.
//
// Input: the record's 372 bytes (a shorter input is padded with zeros);
// four more bytes, when present, are the result the plug-in returns.
//
// Checked for every record: each text at most 30 units, without NUL, and
// exactly its field up to the first NUL; each filter string the pair
// description, NUL, extensions, NUL; a direction offered only with its
// required texts; the usable flag; the priority taken only with canOpen.
// The answer then goes through the property cache and must come back whole,
// and asking the plug-in again must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "FuzzPluginLibrary.h"
#include "ModuleState.h"
#include "ProjectConverterModule.h"
#include "ProjectConverterPlugin.h"
#include "Quor/RegistryKey.h"
#include "refhost/TestHooks.h"

namespace {

using fuzz::Capture;
using fuzz::ModuleState;
using velmar::utility::UTF16String;

constexpr int32_t kStatusPropertiesRead = 0x20070000;

// A text field of the record as the plug-in meant it: up to the first NUL,
// and no further than the field's 30 units.
UTF16String FieldText(const ProjectConverterChar16 (&inField)[kProjectConverterTextUnits]) {
  UTF16String text;
  for (int32_t i = 0; i < kProjectConverterTextUnits && inField[i] != 0; ++i) {
    text.push_back(static_cast<char16_t>(inField[i]));
  }
  return text;
}

bool IsPlainText(const UTF16String& inText) {
  return inText.size() <= static_cast<size_t>(kProjectConverterTextUnits) && inText.find(u'\0') == UTF16String::npos;
}

// A taken text: within its field and exactly the field's text when the
// direction's flag was set; untouched (empty, on a fresh module) otherwise.
void CheckText(const UTF16String& inTaken, bool inFlagSet,
               const ProjectConverterChar16 (&inField)[kProjectConverterTextUnits]) {
  FUZZ_CHECK(IsPlainText(inTaken));
  FUZZ_CHECK(inTaken == (inFlagSet ? FieldText(inField) : UTF16String()));
}

// The filter pair of an offered direction: description, NUL, extensions,
// NUL, n + m + 2 units long; nothing for a direction not offered.
void CheckFilter(const UTF16String& inFilter, bool inOffered,
                 const ProjectConverterChar16 (&inDescription)[kProjectConverterTextUnits],
                 const UTF16String& inExtensions) {
  if (!inOffered) {
    FUZZ_CHECK(inFilter.empty());
    return;
  }
  const UTF16String description = FieldText(inDescription);
  const size_t n = description.size();
  const size_t m = inExtensions.size();
  FUZZ_CHECK(inFilter.size() == n + m + 2);
  FUZZ_CHECK(inFilter[n] == u'\0');
  FUZZ_CHECK(inFilter[n + m + 1] == u'\0');
  FUZZ_CHECK(inFilter.compare(0, n, description) == 0);
  FUZZ_CHECK(inFilter.compare(n + 1, m, inExtensions) == 0);
}

void CheckAgainstRecord(const ModuleState& inState, const ProjectConverterInfoRec& inRecord) {
  const bool openFlag = inRecord.canOpen != 0;
  const bool saveFlag = inRecord.canSave != 0;

  CheckText(inState.openDisplayName, openFlag, inRecord.openDisplayName);
  CheckText(inState.openExtensions, openFlag, inRecord.openSupportedExtensions);
  CheckText(inState.saveDisplayName, saveFlag, inRecord.saveDisplayName);
  CheckText(inState.saveExtensions, saveFlag, inRecord.saveSupportedExtensions);

  // Opening needs all three open texts; saving needs description and
  // extensions, not the display name.
  const bool openTexts = !FieldText(inRecord.openFormatDescription).empty() && !inState.openExtensions.empty() &&
                         !inState.openDisplayName.empty();
  const bool saveTexts = !FieldText(inRecord.saveFormatDescription).empty() && !inState.saveExtensions.empty();
  FUZZ_CHECK(inState.canOpen == (openFlag && openTexts));
  FUZZ_CHECK(inState.canSave == (saveFlag && saveTexts));
  FUZZ_CHECK(inState.openHasSetup == (openFlag && inRecord.openHasSetup != 0));
  FUZZ_CHECK(inState.saveHasSetup == (saveFlag && inRecord.saveHasSetup != 0));

  CheckFilter(inState.openFilter, inState.canOpen, inRecord.openFormatDescription, inState.openExtensions);
  CheckFilter(inState.saveFilter, inState.canSave, inRecord.saveFormatDescription, inState.saveExtensions);

  FUZZ_CHECK(inState.unusable == !(inState.canOpen || inState.canSave));
  // The one priority belongs to opening: taken when canOpen is set, even if
  // the open direction is dropped for a missing text.
  FUZZ_CHECK(inState.priority == (openFlag ? inRecord.openPriority : 0));
}

// What a module read back from the cache must answer: the same directions,
// and for each offered one the same texts and flags.
void CheckCacheRoundTrip(ML::ProjectConverterModule& inModule, const ModuleState& inState) {
  Quor::RegistryKey key;
  bool written = false;
  FUZZ_CHECK(inModule.WriteProperties(key, written) == 0);
  FUZZ_CHECK(written);

  ML::ProjectConverterModuleRef reader = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
  FUZZ_CHECK(reader->ReadProperties(key) == kStatusPropertiesRead);
  const ModuleState read = Capture(*reader);
  FUZZ_CHECK(read.unusable == inState.unusable);
  FUZZ_CHECK(read.canOpen == inState.canOpen);
  FUZZ_CHECK(read.canSave == inState.canSave);
  if (inState.canOpen) {
    FUZZ_CHECK(read.openHasSetup == inState.openHasSetup);
    FUZZ_CHECK(read.openDisplayName == inState.openDisplayName);
    FUZZ_CHECK(read.openExtensions == inState.openExtensions);
    FUZZ_CHECK(read.openFilter == inState.openFilter);
    FUZZ_CHECK(read.priority == inState.priority);
  }
  if (inState.canSave) {
    FUZZ_CHECK(read.saveHasSetup == inState.saveHasSetup);
    FUZZ_CHECK(read.saveDisplayName == inState.saveDisplayName);
    FUZZ_CHECK(read.saveExtensions == inState.saveExtensions);
    FUZZ_CHECK(read.saveFilter == inState.saveFilter);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  (void)fuzz::FuzzPluginLibrary::Get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  ProjectConverterInfoRec record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(&record, inData, inSize < sizeof record ? inSize : sizeof record);
  int32_t result = kResultSuccess;
  if (inSize >= sizeof record + sizeof result) std::memcpy(&result, inData + sizeof record, sizeof result);

  const fuzz::FuzzPluginLibrary& plugin = fuzz::FuzzPluginLibrary::Get();
  plugin.SetInfo(&record, result);
  refhost::Reset();

  ML::ProjectConverterModuleRef module = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
  module->SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown>::Share(plugin.Library()), true);
  const ModuleState state = Capture(*module);

  if (result != kResultSuccess) {
    // A refused query leaves a fresh module as it was.
    ML::ProjectConverterModuleRef fresh = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
    FUZZ_CHECK(state == Capture(*fresh));
  } else {
    CheckAgainstRecord(state, record);
  }

  // Asking again with the same answer changes nothing; WriteProperties asks.
  CheckCacheRoundTrip(*module, state);
  FUZZ_CHECK(Capture(*module) == state);

  // The plug-in never faults, and valid kinds report no contract breach.
  FUZZ_CHECK(refhost::CrashReports().empty());
  FUZZ_CHECK(refhost::ContractReports().empty());
  return 0;
}
