#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostProcess.h"

// keelson-host with shipped converters alone in a plug-in folder of the
// test's own, without a cache, the way a user runs it; their sample files
// at hand, and a save to the converters' own file type.
class ConverterHost : public ::testing::Test {
 protected:
  ConverterHost(std::string inPrefix, std::vector<std::string> inLibraries, std::string inSamples,
                std::string inSaveExtension)
      : mPrefix(std::move(inPrefix)),
        mLibraries(std::move(inLibraries)),
        mSamples(std::move(inSamples)),
        mSaveExtension(std::move(inSaveExtension)) {}

  void SetUp() override {
    mRoot = MakeTestFolder(mPrefix);
    ASSERT_FALSE(mRoot.empty());
    std::filesystem::create_directories(mRoot + "/plugins");
    for (const std::string& library : mLibraries) {
      const std::filesystem::path plugin(library);
      std::filesystem::copy_file(plugin, mRoot + "/plugins/" + plugin.filename().string());
    }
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
    if (!FileExists(copy)) WriteFile(copy, ReadFile(mSamples + "/" + inName));
    return copy;
  }

  std::string Write(const std::string& inName, const std::string& inBytes) {
    const std::string path = mRoot + "/" + inName;
    WriteFile(path, inBytes);
    return path;
  }

  // Opens a file and returns the project; fails the test when the open
  // fails.
  nlohmann::json OpenWith(const std::string& inFile, std::vector<std::pair<std::string, std::string>> inEnv) {
    const std::string out = mRoot + "/" + std::to_string(++mCount) + ".otio";
    const HostRun run = Host({"open", inFile, "-o", out}, std::move(inEnv));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    if (run.exitCode != 0) return nullptr;
    return nlohmann::json::parse(ReadFile(out));
  }

  // Saves a project file to the converters' file type and returns what was
  // written.
  std::string Save(const std::string& inProject) {
    const std::string out = mRoot + "/" + std::to_string(++mCount) + mSaveExtension;
    const HostRun run = Host({"save", inProject, out});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.exitCode == 0 ? ReadFile(out) : std::string();
  }

  std::string mRoot;
  int mCount = 0;

 private:
  std::string mPrefix;
  std::vector<std::string> mLibraries;
  std::string mSamples;
  std::string mSaveExtension;
};
