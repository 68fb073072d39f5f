#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostProcess.h"

// keelson-host with the CMX 3600 plug-in alone in a plug-in folder of the
// test's own, the way a user runs it.
class CmxHost : public ::testing::Test {
 protected:
  void SetUp() override {
    mRoot = MakeTestFolder("keelson-cmx-");
    ASSERT_FALSE(mRoot.empty());
    std::filesystem::create_directories(mRoot + "/plugins");
    const std::filesystem::path plugin(CMX3600_PATH);
    std::filesystem::copy_file(plugin, mRoot + "/plugins/" + plugin.filename().string());
  }
  // The plug-in's copy in the test's folder (a host on Windows reads a
  // path that starts with '/' as an option).
  std::string PluginCopy() const {
    return mRoot + "/plugins/" + std::filesystem::path(CMX3600_PATH).filename().string();
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(mRoot, ec);
  }

  HostRun Host(std::vector<std::string> inArgs, std::vector<std::pair<std::string, std::string>> inEnv = {}) {
    std::vector<std::string> args{"--plugins", mRoot + "/plugins", "--no-cache"};
    args.insert(args.end(), inArgs.begin(), inArgs.end());
    HostRun run = RunHost(args, inEnv);
    EXPECT_EQ(run.signal, 0) << "keelson-host died by a signal; stderr: " << run.err;
    return run;
  }

  // A sample file, copied into the test's folder: a host on Windows reads
  // a path that starts with '/' as an option.
  std::string Sample(const std::string& inName) {
    const std::string copy = mRoot + "/sample-" + inName;
    if (!FileExists(copy)) WriteFile(copy, ReadFile(std::string(CMX_SAMPLES_DIR) + "/" + inName));
    return copy;
  }

  // Opens an EDL at a frame rate (empty: the default) and returns the
  // timeline; fails the test when the open fails.
  nlohmann::json Open(const std::string& inEdl, const std::string& inRate = "") {
    const std::string out = mRoot + "/" + std::to_string(++mCount) + ".otio";
    std::vector<std::pair<std::string, std::string>> env;
    if (!inRate.empty()) env.emplace_back("KEELSON_CMX3600_RATE", inRate);
    const HostRun run = Host({"open", inEdl, "-o", out}, env);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (run.exitCode != 0) return nullptr;
    return nlohmann::json::parse(ReadFile(out));
  }

  // Saves a timeline file as an EDL and returns the EDL's text.
  std::string Save(const std::string& inOtio) {
    const std::string out = mRoot + "/" + std::to_string(++mCount) + ".edl";
    const HostRun run = Host({"save", inOtio, out});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.exitCode == 0 ? ReadFile(out) : std::string();
  }

  std::string Write(const std::string& inName, const std::string& inBytes) {
    const std::string path = mRoot + "/" + inName;
    WriteFile(path, inBytes);
    return path;
  }

  std::string mRoot;
  int mCount = 0;
};
