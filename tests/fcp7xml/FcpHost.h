#pragma once

#include <string>

#include "ConverterHost.h"

// keelson-host with the shipped converters (Final Cut Pro 7 XML and CMX
// 3600) in a plug-in folder of the test's own, the way a user runs it; a
// save writes Final Cut Pro 7 XML.
class FcpHost : public ConverterHost {
 protected:
  FcpHost() : ConverterHost("keelson-fcp-", {FCP7XML_PATH, CMX3600_PATH}, FCP_SAMPLES_DIR, ".xml") {}

  nlohmann::json Open(const std::string& inFile) { return OpenWith(inFile, {}); }
};
