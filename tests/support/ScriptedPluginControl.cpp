// The scripted plug-in's control functions, looked up once per control.
#include "ScriptedPluginControl.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace keelson_test {

// Function is deduced from the field passed in, and the cast trusts that type, so each export name
// must be paired with the field declared from the same function. A missing export throws before
// outFunction is written.
template <class Function>
void ScriptedPluginControl::Bind(Function*& outFunction, const char16_t* inName) {
  void* found = mLibrary->GetEntryPoint(velmar::utility::UTF16String(inName));
  if (found == nullptr) {
    throw std::runtime_error("scripted plug-in: missing export " + refhost::ToUTF8(inName));
  }
  outFunction = reinterpret_cast<Function*>(found);
}

// The library reference is taken first because the lookups go through it, and it is held as long
// as the pointers are in use. If a lookup throws, the already built mLibrary is destroyed and
// gives its reference back. The inline methods call through the pointers without a null test, so a
// new field needs its Bind here.
ScriptedPluginControl::ScriptedPluginControl(const velmar::utility::UTF16String& inPath)
    : mLibrary(refhost::OpenPluginLibrary(inPath)) {
  if (!mLibrary) throw std::runtime_error("scripted plug-in: no library object");
  Bind(mReset, u"Scripted_Reset");
  Bind(mSetInfo, u"Scripted_SetInfo");
  Bind(mSetResult, u"Scripted_SetResult");
  Bind(mSetFault, u"Scripted_SetFault");
  Bind(mSetErrorText, u"Scripted_SetErrorText");
  Bind(mSetSetupData, u"Scripted_SetSetupData");
  Bind(mClearSetupData, u"Scripted_ClearSetupData");
  Bind(mSetOpenData, u"Scripted_SetOpenData");
  Bind(mSetWritePieces, u"Scripted_SetWritePieces");
  Bind(mSetWriteProbes, u"Scripted_SetWriteProbes");
  Bind(mSetReadProbes, u"Scripted_SetReadProbes");
  Bind(mSetProbeBuffer, u"Scripted_SetProbeBuffer");
  Bind(mSetExtraReads, u"Scripted_SetExtraReads");
  Bind(mSetSkipSuite, u"Scripted_SetSkipSuite");
  Bind(mSelectors, u"Scripted_Selectors");
  Bind(mCallCount, u"Scripted_CallCount");
  Bind(mLastRecord, u"Scripted_LastRecord");
  Bind(mLastRecordWasNull, u"Scripted_LastRecordWasNull");
  Bind(mLastFilePath, u"Scripted_LastFilePath");
  Bind(mLastHostFuncs, u"Scripted_LastHostFuncs");
  Bind(mLastIncomingSetupData, u"Scripted_LastIncomingSetupData");
  Bind(mLastSetupDataHandedBack, u"Scripted_LastSetupDataHandedBack");
  Bind(mLastSetupDataBlock, u"Scripted_LastSetupDataBlock");
  Bind(mSuiteLookupStatus, u"Scripted_SuiteLookupStatus");
  Bind(mSuiteReleaseStatus, u"Scripted_SuiteReleaseStatus");
  Bind(mWriteProbeCalls, u"Scripted_WriteProbeCalls");
  Bind(mWriteCalls, u"Scripted_WriteCalls");
  Bind(mReadProbeCalls, u"Scripted_ReadProbeCalls");
  Bind(mReadCalls, u"Scripted_ReadCalls");
  Bind(mReadBytes, u"Scripted_ReadBytes");
  Bind(mOutOfMemory, u"Scripted_OutOfMemory");
}

std::vector<int32_t> ScriptedPluginControl::Selectors() const {
  size_t count = 0;
  const int32_t* selectors = mSelectors(&count);
  // Copies the list, so calls made later do not change what the test already holds; a count of 0
  // gives an empty vector.
  return std::vector<int32_t>(selectors, selectors + count);
}

std::vector<uint8_t> ScriptedPluginControl::LastRecordBytes(int32_t inSelector) const {
  const void* bytes = nullptr;
  size_t size = mLastRecord(inSelector, &bytes);
  const uint8_t* begin = static_cast<const uint8_t*>(bytes);
  // With size 0 the pointer is not used. The empty result also makes LastRecord return false, as
  // its size cannot match the record's.
  return size == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(begin, begin + size);
}

std::u16string ScriptedPluginControl::LastFilePath(int32_t inSelector) const {
  size_t count = 0;
  const uint16_t* path = mLastFilePath(inSelector, &count);
  // The count is in 16-bit units, not bytes, which is why it can serve as the string's length
  // after the cast.
  return path == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(path), count);
}

bool ScriptedPluginControl::HasLastFilePath(int32_t inSelector) const {
  size_t count = 0;
  // Only the pointer decides, so a path that is present but has length 0 still gives true.
  return mLastFilePath(inSelector, &count) != nullptr;
}

bool ScriptedPluginControl::LastHostFuncs(int32_t inSelector, ProjectConverterHostFuncs& outFuncs,
                                          uint32_t& outBlockSize) const {
  const void* bytes = nullptr;
  size_t size = mLastHostFuncs(inSelector, &bytes, &outBlockSize);
  // Only an exact size match is copied, which keeps memcpy within both blocks. On false outFuncs
  // is untouched, but outBlockSize was already passed to the plug-in and may have changed.
  if (size != sizeof(ProjectConverterHostFuncs)) return false;
  std::memcpy(&outFuncs, bytes, sizeof outFuncs);
  return true;
}

int64_t ScriptedPluginControl::LastIncomingSetupSize(int32_t inSelector) const {
  const void* bytes = nullptr;
  return mLastIncomingSetupData(inSelector, &bytes);
}

std::vector<uint8_t> ScriptedPluginControl::LastIncomingSetupData(int32_t inSelector) const {
  const void* bytes = nullptr;
  int64_t size = mLastIncomingSetupData(inSelector, &bytes);
  const uint8_t* begin = static_cast<const uint8_t*>(bytes);
  // The size is signed: -1 for no block and 0 for an empty one both end as an empty vector, so a
  // test that must tell them apart asks LastIncomingSetupSize.
  return size <= 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(begin, begin + size);
}

std::vector<uint8_t> ScriptedPluginControl::ReadBytes() const {
  size_t count = 0;
  const uint8_t* bytes = mReadBytes(&count);
  return count == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + count);
}

// Taking the array by reference keeps its length in the type, so sizeof covers the whole field in
// bytes while the capacity counts units. Clearing first removes the tail of a longer earlier text:
// Saver written over Opener leaves no final r. Longer text is cut at the capacity, and text that
// fills the field has no closing zero.
void SetInfoText(ProjectConverterChar16 (&outField)[kProjectConverterTextUnits], const std::u16string& inText) {
  std::memset(outField, 0, sizeof outField);
  const size_t capacity = kProjectConverterTextUnits;
  size_t count = inText.size() < capacity ? inText.size() : capacity;
  for (size_t i = 0; i < count; ++i) outField[i] = static_cast<ProjectConverterChar16>(inText[i]);
}

}  // namespace keelson_test
