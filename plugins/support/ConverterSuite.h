#pragma once

#include <cstddef>
#include <string>

#include "ProjectConverterPlugin.h"

namespace plugin_support {

// The host's converter suite for the length of one conversion call: the
// project's bytes to the host (open) and from it (save). Failures throw
// otio::ConversionError.
class ConverterSuite {
 public:
  explicit ConverterSuite(const ProjectConverterServicesRec* inServices);
  ~ConverterSuite();
  ConverterSuite(const ConverterSuite&) = delete;
  ConverterSuite& operator=(const ConverterSuite&) = delete;

  const ProjectConverterSuite& Get() const;
  // One piece of at most a transfer buffer's size, through the record's
  // buffer (the host clears it after each call).
  void Send(ProjectConverterConvertRec* ioRecord, const char* inBytes, size_t inSize) const;
  // The host's whole project; refused beyond kMaxInput bytes.
  std::string ReadProject(ProjectConverterConvertRec* ioRecord) const;

 private:
  const ZRBasicSuite* mBasic = nullptr;
  const ProjectConverterSuite* mSuite = nullptr;
};

}  // namespace plugin_support
