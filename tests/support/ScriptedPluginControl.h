// Test-side handle on one loaded image of the scripted test plug-in.
//
// It opens its own plug-in library object for the file and looks the
// control functions up through it, so it drives the very image the module
// under test loads for the same path (the dynamic loader shares one image
// per file). Creating it loads the library, and the library stays loaded
// while this object lives: create it only after checking anything that
// depends on the library not being loaded yet.
//
// Each copy of the library file, under a name of its own, is a separate
// image with separate state; make one control per copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../plugins/ScriptedPlugin.h"
#include "ML/IPluginLibrary.h"
#include "ML/IPluginModuleFactory.h"
#include "refhost/TestHooks.h"

namespace keelson_test {

class ScriptedPluginControl {
 public:
  // Loads the library at inPath and looks up every control function;
  // throws std::runtime_error when one is missing.
  explicit ScriptedPluginControl(const velmar::utility::UTF16String& inPath);

  ScriptedPluginControl(const ScriptedPluginControl&) = delete;
  ScriptedPluginControl& operator=(const ScriptedPluginControl&) = delete;

  // The control's own library object (one reference held by this object).
  ML::IPluginLibrary* Library() const { return mLibrary.get(); }

  // ---- scripting ----
  void Reset() const { mReset(); }
  void SetInfo(const ProjectConverterInfoRec& inInfo) const { mSetInfo(&inInfo); }
  void ClearInfo() const { mSetInfo(nullptr); }
  void SetResult(int32_t inSelector, int32_t inResult) const { mSetResult(inSelector, inResult); }
  void SetFault(int32_t inSelector, int32_t inKind, int32_t inPoint = kScriptedFaultOnEntry) const {
    mSetFault(inSelector, inKind, inPoint);
  }
  void SetErrorText(int32_t inSelector, const std::u16string& inText) const {
    mSetErrorText(inSelector, reinterpret_cast<const uint16_t*>(inText.c_str()));
  }
  void ClearErrorText(int32_t inSelector) const { mSetErrorText(inSelector, nullptr); }
  void SetSetupData(int32_t inSelector, const std::vector<uint8_t>& inBytes) const {
    mSetSetupData(inSelector, inBytes.data(), static_cast<uint32_t>(inBytes.size()));
  }
  void ClearSetupData(int32_t inSelector) const { mClearSetupData(inSelector); }
  void SetOpenData(const std::vector<uint8_t>& inBytes) const { mSetOpenData(inBytes.data(), inBytes.size()); }
  void SetWritePieces(const std::vector<int32_t>& inSizes, bool inKeepGoing = false) const {
    mSetWritePieces(inSizes.data(), inSizes.size(), inKeepGoing ? 1 : 0);
  }
  void SetWriteProbes(const std::vector<ScriptedWriteProbe>& inProbes) const {
    mSetWriteProbes(inProbes.data(), inProbes.size());
  }
  void SetReadProbes(const std::vector<ScriptedReadProbe>& inProbes) const {
    mSetReadProbes(inProbes.data(), inProbes.size());
  }
  void SetProbeBuffer(void* inBuffer) const { mSetProbeBuffer(inBuffer); }
  void SetExtraReads(int32_t inCount) const { mSetExtraReads(inCount); }
  void SetSkipSuite(bool inSkip) const { mSetSkipSuite(inSkip ? 1 : 0); }

  // ---- reading back ----
  std::vector<int32_t> Selectors() const;
  int32_t CallCount(int32_t inSelector) const { return mCallCount(inSelector); }
  std::vector<uint8_t> LastRecordBytes(int32_t inSelector) const;
  // The last record as its type; false when none of that size was seen.
  template <class Record>
  bool LastRecord(int32_t inSelector, Record& outRecord) const {
    std::vector<uint8_t> bytes = LastRecordBytes(inSelector);
    if (bytes.size() != sizeof(Record)) return false;
    std::memcpy(&outRecord, bytes.data(), sizeof(Record));
    return true;
  }
  bool LastRecordWasNull(int32_t inSelector) const { return mLastRecordWasNull(inSelector) != 0; }
  // Empty both for an empty path and for none; HasLastFilePath tells them apart.
  std::u16string LastFilePath(int32_t inSelector) const;
  bool HasLastFilePath(int32_t inSelector) const;
  // False when the last record had no host function table.
  bool LastHostFuncs(int32_t inSelector, ProjectConverterHostFuncs& outFuncs, uint32_t& outBlockSize) const;
  // -1 when the record's setupData was NULL, else the block's size.
  int64_t LastIncomingSetupSize(int32_t inSelector) const;
  std::vector<uint8_t> LastIncomingSetupData(int32_t inSelector) const;
  int32_t LastSetupDataHandedBack(int32_t inSelector) const { return mLastSetupDataHandedBack(inSelector); }
  void* LastSetupDataBlock(int32_t inSelector) const { return mLastSetupDataBlock(inSelector); }
  int32_t SuiteLookupStatus(int32_t inSelector) const { return mSuiteLookupStatus(inSelector); }
  int32_t SuiteReleaseStatus(int32_t inSelector) const { return mSuiteReleaseStatus(inSelector); }
  std::vector<ScriptedSuiteCall> WriteProbeCalls() const { return Calls(mWriteProbeCalls); }
  std::vector<ScriptedSuiteCall> WriteCalls() const { return Calls(mWriteCalls); }
  std::vector<ScriptedSuiteCall> ReadProbeCalls() const { return Calls(mReadProbeCalls); }
  std::vector<ScriptedSuiteCall> ReadCalls() const { return Calls(mReadCalls); }
  std::vector<uint8_t> ReadBytes() const;
  bool OutOfMemory() const { return mOutOfMemory() != 0; }

 private:
  template <class Function>
  void Bind(Function*& outFunction, const char16_t* inName);

  template <class Function>
  static std::vector<ScriptedSuiteCall> Calls(Function* inFunction) {
    size_t count = 0;
    const ScriptedSuiteCall* calls = inFunction(&count);
    return count == 0 ? std::vector<ScriptedSuiteCall>() : std::vector<ScriptedSuiteCall>(calls, calls + count);
  }

  ML::IPluginLibraryRef mLibrary;
  decltype(Scripted_Reset)* mReset = nullptr;
  decltype(Scripted_SetInfo)* mSetInfo = nullptr;
  decltype(Scripted_SetResult)* mSetResult = nullptr;
  decltype(Scripted_SetFault)* mSetFault = nullptr;
  decltype(Scripted_SetErrorText)* mSetErrorText = nullptr;
  decltype(Scripted_SetSetupData)* mSetSetupData = nullptr;
  decltype(Scripted_ClearSetupData)* mClearSetupData = nullptr;
  decltype(Scripted_SetOpenData)* mSetOpenData = nullptr;
  decltype(Scripted_SetWritePieces)* mSetWritePieces = nullptr;
  decltype(Scripted_SetWriteProbes)* mSetWriteProbes = nullptr;
  decltype(Scripted_SetReadProbes)* mSetReadProbes = nullptr;
  decltype(Scripted_SetProbeBuffer)* mSetProbeBuffer = nullptr;
  decltype(Scripted_SetExtraReads)* mSetExtraReads = nullptr;
  decltype(Scripted_SetSkipSuite)* mSetSkipSuite = nullptr;
  decltype(Scripted_Selectors)* mSelectors = nullptr;
  decltype(Scripted_CallCount)* mCallCount = nullptr;
  decltype(Scripted_LastRecord)* mLastRecord = nullptr;
  decltype(Scripted_LastRecordWasNull)* mLastRecordWasNull = nullptr;
  decltype(Scripted_LastFilePath)* mLastFilePath = nullptr;
  decltype(Scripted_LastHostFuncs)* mLastHostFuncs = nullptr;
  decltype(Scripted_LastIncomingSetupData)* mLastIncomingSetupData = nullptr;
  decltype(Scripted_LastSetupDataHandedBack)* mLastSetupDataHandedBack = nullptr;
  decltype(Scripted_LastSetupDataBlock)* mLastSetupDataBlock = nullptr;
  decltype(Scripted_SuiteLookupStatus)* mSuiteLookupStatus = nullptr;
  decltype(Scripted_SuiteReleaseStatus)* mSuiteReleaseStatus = nullptr;
  decltype(Scripted_WriteProbeCalls)* mWriteProbeCalls = nullptr;
  decltype(Scripted_WriteCalls)* mWriteCalls = nullptr;
  decltype(Scripted_ReadProbeCalls)* mReadProbeCalls = nullptr;
  decltype(Scripted_ReadCalls)* mReadCalls = nullptr;
  decltype(Scripted_ReadBytes)* mReadBytes = nullptr;
  decltype(Scripted_OutOfMemory)* mOutOfMemory = nullptr;
};

// Builds capability records from readable values.
void SetInfoText(ProjectConverterChar16 (&outField)[kProjectConverterTextUnits], const std::u16string& inText);

}  // namespace keelson_test
