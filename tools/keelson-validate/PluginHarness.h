#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ProjectConverterPlugin.h"

namespace keelsonvalidate {

// What one setup or conversion call did, as the host side saw it.
struct CallRecord {
  int32_t result = 0;
  bool errorTextSet = false;  // SetSDKErrorString was called with a non-empty text
  std::u16string errorText;
  std::vector<std::string> violations;    // protocol rules broken during the call
  std::vector<std::string> memoryMisuse;  // memory-library calls on blocks that were not the plug-in's
  size_t blocksLeft = 0;                  // the plug-in's memory-library blocks still live after the call
  int descriptorsBefore = 0, descriptorsAfter = 0;

  // Conversions.
  std::string data;             // open: the bytes the plug-in delivered
  std::vector<int32_t> pieces;  // open: the length of each piece it passed
  size_t piecesOnRecordBuffer = 0, piecesOnBlock = 0, piecesOnSmallBlock = 0, piecesOnOtherBuffer = 0;
  size_t reads = 0;               // save: ReadProjectData calls
  size_t readsAfterEnd = 0;       // save: calls after the more flag was 0
  bool readToEnd = false;         // save: the more flag 0 was delivered
  bool settingsCopyLeft = false;  // the setupData copy was not disposed of

  // Setup steps.
  bool settingsReturned = false;  // a block came back in setupData and was kept
};

// A C++ exception the plug-in let out of its entry point. The harness
// catches it at the call, finishes the call's own bookkeeping and throws
// this in its place, so the check that made the call ends there and fails
// with the exception's text, as the host reports it.
struct PluginThrew {
  int32_t selector = 0;
  std::string text;  // what() of a standard exception; empty for any other
};

// The host a plug-in meets under the validator: loads the library, fills
// the records, offers the basic suite, the converter suite and the host
// functions of its own, and watches every call for broken rules. One per
// child process; not for concurrent calls.
class PluginHarness {
 public:
  struct ConvertOptions {
    int failWriteAt = -1;  // the piece (from 0) whose WriteProjectData fails
  };

  bool Load(const std::string& inPath, std::string& outError);

  // Selector 0 into a zero-filled record. outOverrun: the plug-in wrote past
  // the record's 372 bytes.
  int32_t QueryInfo(ProjectConverterInfoRec& outInfo, bool& outOverrun);

  // Selector 1 (open) or 3 (save). A settings block handed back after a
  // success is copied and kept for the next conversion, as the host does.
  CallRecord Setup(bool inOpen, const std::string& inFilePath);
  // Selector 2 with the file to open, or 4 with the file to write and the
  // host's project bytes to read.
  CallRecord Convert(bool inOpen, const std::string& inFilePath, const std::string& inHostProject,
                     const ConvertOptions& inOptions);
  CallRecord Convert(bool inOpen, const std::string& inFilePath, const std::string& inHostProject) {
    return Convert(inOpen, inFilePath, inHostProject, ConvertOptions());
  }

  // These calls throw PluginThrew when the plug-in throws.

  void ForgetSettings() { mSettings.clear(); }
  bool HasSettings() const { return !mSettings.empty(); }

  // Suite calls made with a converter handle that was no longer (or never)
  // valid, since the start of the process.
  static std::vector<std::string> HandleMisuse();

 private:
  // The entry point, with a C++ exception out of it caught and kept in
  // outThrew (the result is then kResultError).
  int32_t Call(int32_t inSelector, void* ioRecord, bool& outThrew, PluginThrew& outThrown);

  PluginEntryFunc mEntry = nullptr;
  std::string mSettings;  // the host's copy of the last settings block
};

}  // namespace keelsonvalidate
