// A plug-in folder whose path is longer than the 260 characters of
// Windows' classic limit: the scan lists that folder and only that one,
// wherever the host was started, and its plug-ins load.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <filesystem>
#include <random>
#include <string>

#include "refhost/Host.h"
#include "refhost/PluginFramework.h"
#include "refhost/PluginLibrary.h"
#include "refhost/TestHooks.h"

namespace {

namespace fs = std::filesystem;

// Folders and copies made through the system's own calls in their "\\?\"
// form on Windows, so the test does not depend on what it tests.
bool MakeFolder(const fs::path& inPath) {
#if defined(_WIN32)
  return ::CreateDirectoryW((L"\\\\?\\" + inPath.wstring()).c_str(), nullptr) != 0;
#else
  std::error_code ec;
  return fs::create_directory(inPath, ec);
#endif
}

bool CopyInto(const fs::path& inFrom, const fs::path& inTo) {
#if defined(_WIN32)
  return ::CopyFileW(inFrom.wstring().c_str(), (L"\\\\?\\" + inTo.wstring()).c_str(), TRUE) != 0;
#else
  std::error_code ec;
  return fs::copy_file(inFrom, inTo, ec);
#endif
}

bool RemoveFile(const fs::path& inPath) {
#if defined(_WIN32)
  return ::DeleteFileW((L"\\\\?\\" + inPath.wstring()).c_str()) != 0;
#else
  std::error_code ec;
  return fs::remove(inPath, ec);
#endif
}

bool RemoveFolder(const fs::path& inPath) {
#if defined(_WIN32)
  return ::RemoveDirectoryW((L"\\\\?\\" + inPath.wstring()).c_str()) != 0;
#else
  std::error_code ec;
  return fs::remove(inPath, ec);
#endif
}

std::string Library(const char* inName) { return inName + std::string(refhost::PluginFramework::LibrarySuffix()); }

class LongFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    mRoot = fs::temp_directory_path() / ("keelson-long-" + std::to_string(random()));
    ASSERT_TRUE(MakeFolder(mRoot));
    mDeep = mRoot;
    for (char part : {'a', 'b', 'c'}) {
      mDeep /= std::string(100, part);
      ASSERT_TRUE(MakeFolder(mDeep)) << mDeep.u8string().size();
    }
    ASSERT_GT(mDeep.u8string().size(), 300u);
    ASSERT_TRUE(CopyInto(HELPERDEP_PATH, mDeep / Library("deep")));
    // A folder with a plug-in of its own, made the current folder: a scan
    // that fell back to the current folder would find it.
    mDecoy = mRoot / "decoy";
    ASSERT_TRUE(MakeFolder(mDecoy));
    ASSERT_TRUE(CopyInto(HELPERDEP_PATH, mDecoy / Library("decoy")));
    mStartedIn = fs::current_path();
    fs::current_path(mDecoy);
  }
  void TearDown() override {
    std::error_code ec;
    if (!mStartedIn.empty()) fs::current_path(mStartedIn, ec);
    // What SetUp made, deepest first (best effort: a library still loaded
    // cannot be removed on Windows).
    RemoveFile(mDeep / Library("deep"));
    for (fs::path folder = mDeep; folder != mRoot && !folder.empty(); folder = folder.parent_path())
      RemoveFolder(folder);
    RemoveFile(mDecoy / Library("decoy"));
    RemoveFolder(mDecoy);
    RemoveFolder(mRoot);
  }

  fs::path mRoot, mDeep, mDecoy, mStartedIn;
};

// Scans through the host runtime, as an application does.
bool Scan(const fs::path& inFolder, refhost::ScanFindings& outFindings, std::string& outError) {
  refhost::HostOptions options;
  options.pluginFolders = {inFolder.u8string()};
  options.cache = refhost::CacheChoice::kNone;
  refhost::Host host(options);
  host.Initialize();
  return host.Scan(outFindings, outError);
}

TEST_F(LongFolder, IsListedItselfAndItsPluginsLoad) {
  refhost::ScanFindings findings;
  std::string error;
  ASSERT_TRUE(Scan(mDeep, findings, error)) << error;
  ASSERT_EQ(findings.plugins.size(), 1u);
  const std::string path = findings.plugins[0].path;
  EXPECT_EQ(fs::u8path(path).filename(), Library("deep")) << path;
  EXPECT_EQ(path.find(std::string(100, 'c')), path.size() - 101 - Library("deep").size()) << path;

  ML::IPluginLibraryRef library = refhost::OpenPluginLibrary(refhost::FromUTF8(path));
  void* value = library->GetEntryPoint(u"HelperDepValue");
  ASSERT_NE(value, nullptr) << static_cast<refhost::PluginLibrary*>(library.get())->LoadError();
  EXPECT_EQ(reinterpret_cast<int (*)()>(value)(), 4711);
}

TEST_F(LongFolder, ThatDoesNotExistIsAFindingOfItsOwn) {
  refhost::ScanFindings findings;
  std::string error;
  EXPECT_TRUE(Scan(mDeep / "missing", findings, error)) << error;
  ASSERT_EQ(findings.plugins.size(), 1u);
  EXPECT_EQ(findings.plugins[0].state, refhost::PluginState::kNoSuchFolder);
  EXPECT_EQ(findings.plugins[0].reason, "no such folder");
  EXPECT_EQ(findings.plugins[0].path, (mDeep / "missing").u8string());
}

}  // namespace
