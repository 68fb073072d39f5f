// Drives one plug-in through opens or saves. Not for concurrent use: one
// operation at a time per converter.
//
// Converters made for one module share its state (its properties, the
// plug-in's last error text and its settings block), which is plain data
// that callers keep from concurrent change: operations through converters
// of one module must not overlap. Converters of different modules may run at
// the same time on different threads.
#pragma once

#include <cstdint>
#include <string>

#include "Quor/InterfaceRef.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

// The plug-in cancelled the operation without an error.
constexpr int32_t kStatusCancelled = static_cast<int32_t>(0xA00F0007u);

class IProjectConverter : public Quor::QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0x6C8E57B4, 0xE62F, 0x40E3, 0x95, 0x54, 0x45,
                                              0xC8,       0xB6,   0x46,   0xEA, 0x07};

  // Opens a foreign project. 0, kStatusCancelled, or -1 with the plug-in's
  // error text in outErrorString. inContext goes to the plug-in's setup step
  // untouched. Afterwards GetConvertedData returns the converted bytes.
  virtual int32_t OpenProject(void* inContext, const velmar::utility::UTF16String& inFilePath,
                              velmar::utility::UTF16String& outErrorString, bool inSilent) = 0;
  // Replaces outData with every byte the plug-in has handed over, across all
  // opens so far.
  virtual void GetConvertedData(std::string& outData) = 0;
  // Saves the project held in the file inSourcePath as the foreign file
  // inFilePath. Statuses as for OpenProject.
  virtual int32_t SaveProject(void* inContext, const velmar::utility::UTF16String& inFilePath,
                              const velmar::utility::UTF16String& inSourcePath,
                              velmar::utility::UTF16String& outErrorString, const velmar::utility::Guid& inGuid,
                              bool inSilent) = 0;
  // The open priority of the converter's module.
  virtual int32_t GetPriority() = 0;
};

using IProjectConverterRef = Quor::InterfaceRef<IProjectConverter>;

}  // namespace ML
