// Names outside ASCII in every role a path has for keelson-host: the
// plug-in folder, the plug-in file, the source, the output, the cache file
// given by --cache, and the user folder the default cache is found in. On
// Windows they travel as UTF-16 (the command line, the environment, the
// file calls); a conversion through the ANSI code page would turn them into
// "?" or fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "HostProcess.h"

namespace fs = std::filesystem;

namespace {

// Files by their UTF-8 names, through the wide calls on Windows.
std::string Slurp(const std::string& inPath) {
  std::ifstream in(fs::u8path(inPath), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spill(const std::string& inPath, const std::string& inBytes) {
  std::ofstream(fs::u8path(inPath), std::ios::binary) << inBytes;
}

bool Exists(const std::string& inPath) {
  std::error_code ec;
  return fs::is_regular_file(fs::u8path(inPath), ec);
}

struct Name {
  const char* kind;
  const char* text;  // UTF-8
};

// Test names show the kind, not the bytes.
void PrintTo(const Name& inName, std::ostream* outStream) { *outStream << inName.kind; }

const Name kNames[] = {
    {"accented", "\xC3\xA9t\xC3\xA9 Jos\xC3\xA9"},                            // été José
    {"CJK", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE7\x94\xB0\xE4\xB8\xAD"},  // テスト田中
    {"emoji", "\xF0\x9F\x98\x80\xF0\x9F\x8E\xAC"},                            // two characters beyond U+FFFF
};

class UnicodePaths : public ::testing::TestWithParam<Name> {
 protected:
  void SetUp() override {
    mRoot = MakeTestFolder("keelson-unicode-");
    ASSERT_FALSE(mRoot.empty());
    const std::string name = GetParam().text;
    mPlugins = mRoot + "/" + name + " plug-ins";
    ASSERT_TRUE(fs::create_directories(fs::u8path(mPlugins)));
    fs::copy_file(EXCHANGE_PATH, fs::u8path(mPlugins + "/" + Lib(name)));
    mSource = mRoot + "/" + name + ".txt";
    mOutput = mRoot + "/" + name + ".kxp";
    mCache = mRoot + "/" + name + ".cache";
    mUserFolder = mRoot + "/" + name + " profile";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(fs::u8path(mRoot), ec);
  }

  std::string mRoot, mPlugins, mSource, mOutput, mCache, mUserFolder;
};

TEST_P(UnicodePaths, SaveOpenAndWarmScanNameEveryFileAsGiven) {
  const std::string project = "project \xE2\x9C\x93 bytes\n";
  Spill(mSource, project);

  const HostRun saved = RunHost({"--plugins", mPlugins, "--cache", mCache, "save", mSource, mOutput});
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  ASSERT_TRUE(Exists(mOutput)) << saved.err;
  EXPECT_TRUE(Exists(mCache)) << "the cache under its own name; " << saved.err;

  const std::string reopened = mRoot + "/" + GetParam().text + " reopened";
  const HostRun opened = RunHost({"--plugins", mPlugins, "--cache", mCache, "open", mOutput, "-o", reopened});
  ASSERT_EQ(opened.exitCode, 0) << opened.err;
  EXPECT_EQ(Slurp(reopened), project);

  // The cache written by the first run is read: the plug-in's path and the
  // cache's own name came back whole.
  const HostRun listed = RunHost({"--plugins", mPlugins, "--cache", mCache, "list", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find(Lib(GetParam().text)), std::string::npos) << listed.out;
  const HostRun again = RunHost({"--plugins", mPlugins, "--cache", mCache, "list"});
  EXPECT_NE(again.out.find("(from cache)"), std::string::npos) << again.out << again.err;
}

TEST_P(UnicodePaths, TheDefaultCacheLivesInTheUsersFolderOfThatName) {
#if defined(_WIN32)
  const std::vector<std::pair<std::string, std::string>> environment{{"LOCALAPPDATA", mUserFolder}};
#else
  const std::vector<std::pair<std::string, std::string>> environment{{"XDG_CACHE_HOME", mUserFolder}};
#endif
  ASSERT_TRUE(fs::create_directories(fs::u8path(mUserFolder)));
  const HostRun first = RunHost({"--plugins", mPlugins, "list"}, environment);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(Exists(mUserFolder + "/keelson/plugin-cache")) << first.err;
  const HostRun second = RunHost({"--plugins", mPlugins, "list"}, environment);
  EXPECT_NE(second.out.find("(from cache)"), std::string::npos) << second.out << second.err;
}

INSTANTIATE_TEST_SUITE_P(Names, UnicodePaths, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<Name>& inInfo) { return std::string(inInfo.param.kind); });

}  // namespace
