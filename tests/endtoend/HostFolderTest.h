#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

  // keelson-host on the test's plug-in folder and cache, with the options
  // of mHostOptions, then inArgs; the test plug-ins that trace their loads
  // write to the load trace. Host() expects it not to die by a signal;
  // HostThatMayDie() is for a host a plug-in is meant to end.
  HostRun HostThatMayDie(std::vector<std::string> inArgs, std::vector<std::pair<std::string, std::string>> inEnv = {}) {
    std::vector<std::string> args{"--plugins", mPlugins, "--cache", mCache};
    args.insert(args.end(), mHostOptions.begin(), mHostOptions.end());
    args.insert(args.end(), inArgs.begin(), inArgs.end());
    inEnv.emplace_back("KEELSON_TEST_LOAD_TRACE", mTrace);
    return RunHost(args, inEnv);
  }
  HostRun Host(std::vector<std::string> inArgs, std::vector<std::pair<std::string, std::string>> inEnv = {}) {
    HostRun run = HostThatMayDie(std::move(inArgs), std::move(inEnv));
    EXPECT_EQ(run.signal, 0) << "keelson-host died by a signal; stderr: " << run.err;
    return run;
  }

  // How often the tracing test plug-ins were loaded so far.
  size_t LoadCount() const {
    const std::string trace = ReadFile(mTrace);
    return static_cast<size_t>(std::count(trace.begin(), trace.end(), '\n'));
  }

  std::string mRoot, mPlugins, mCache, mTrace;
  std::vector<std::string> mHostOptions;  // before the command, after the folders

 private:
  std::string mPrefix;
};
