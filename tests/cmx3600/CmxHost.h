#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ConverterHost.h"

// keelson-host with the CMX 3600 plug-in alone in a plug-in folder of the
// test's own, the way a user runs it.
class CmxHost : public ConverterHost {
 protected:
  CmxHost() : ConverterHost("keelson-cmx-", {CMX3600_PATH}, CMX_SAMPLES_DIR, ".edl") {}

  // The plug-in's copy in the test's folder (a host on Windows reads a
  // path that starts with '/' as an option).
  std::string PluginCopy() const {
    return mRoot + "/plugins/" + std::filesystem::path(CMX3600_PATH).filename().string();
  }

  // Opens an EDL at a frame rate (empty: the default) and returns the
  // timeline; fails the test when the open fails.
  nlohmann::json Open(const std::string& inEdl, const std::string& inRate = "") {
    std::vector<std::pair<std::string, std::string>> env;
    if (!inRate.empty()) env.emplace_back("KEELSON_CMX3600_RATE", inRate);
    return OpenWith(inEdl, std::move(env));
  }
};
