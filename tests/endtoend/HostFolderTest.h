#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "HostProcess.h"

// The folders of one end-to-end test: its own temporary folder holding a
// plug-in folder, a cache path (its folder made) and a load trace, removed when the test ends.
class HostFolderTest : public ::testing::Test {
 protected:
  explicit HostFolderTest(std::string inPrefix) : mPrefix(std::move(inPrefix)) {}

  void SetUp() override {
    mRoot = MakeTestFolder(mPrefix);
    ASSERT_FALSE(mRoot.empty());
    mPlugins = mRoot + "/plugins";
    mCache = mRoot + "/cache/plugin-cache";
    mTrace = mRoot + "/load-trace";
    std::filesystem::create_directories(mPlugins);
    // The host makes no folder for a cache file it is given.
    std::filesystem::create_directories(std::filesystem::path(mCache).parent_path());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(mRoot, ec);
  }

  // A copy of a built plug-in library under another name, in the plug-in
  // folder or the one given.
  void AddPlugin(const char* inLibrary, const std::string& inName, const std::string& inFolder = std::string()) {
    std::filesystem::copy_file(inLibrary, (inFolder.empty() ? mPlugins : inFolder) + "/" + inName,
                               std::filesystem::copy_options::overwrite_existing);
  }

  std::string mRoot, mPlugins, mCache, mTrace;

 private:
  std::string mPrefix;
};
