#pragma once

#include <string>

#include "ProjectConverterPlugin.h"

namespace plugin_support {

// The foreign file of a conversion, read whole (open) or written whole once
// everything is converted (save), through the exchange template's platform
// layer. inWhat names it in messages ("the EDL": "cannot open the EDL",
// "the EDL is larger than 1 GiB"). Failures throw otio::ConversionError.
class ForeignFile {
 public:
  static std::string Read(const ProjectConverterChar16* inPath, const char* inWhat);
  static void Write(const ProjectConverterChar16* inPath, const char* inWhat, const std::string& inBytes);
};

}  // namespace plugin_support
