#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "refhost/TestHooks.h"

// The platform's suffix of plug-in library files, which a scan takes.
#if defined(_WIN32)
inline const char* const kLibrarySuffix = ".dll";
#else
inline const char* const kLibrarySuffix = ".so";
#endif

// An in-process test of the host: its own folder under the temporary
// folder, named by a prefix and a random number, with an empty plugins/ in
// it, removed when the test ends; the stand-in host's switches and logs
// reset before and after.
class HostTestFolder : public ::testing::Test {
 protected:
  explicit HostTestFolder(std::string inPrefix) : mPrefix(std::move(inPrefix)) {}

  void SetUp() override {
    refhost::Reset();
    std::random_device random;
    mRoot = std::filesystem::temp_directory_path() / (mPrefix + std::to_string(random()));
    std::filesystem::create_directories(mRoot / "plugins");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(mRoot, ec);
    refhost::Reset();
  }

  std::filesystem::path mRoot;

 private:
  std::string mPrefix;
};
