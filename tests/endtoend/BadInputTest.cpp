// keelson-host given what a user's machine may hold instead of good input:
// missing and unreadable files, folders where files belong and the other
// way round, plug-in folders with garbage in them, caches it cannot read or
// write, a cache replaced while it is read. Every case ends with its
// documented exit code (0 success, 1 converter failed, 2 usage or host I/O
// error, 3 no converter, 4 cancelled), one line per problem on standard
// error, no temporary file left behind, and never a death by a signal.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"

namespace fs = std::filesystem;

namespace {

std::string RandomText(size_t inSize, unsigned inSeed) {
  std::mt19937 random(inSeed);
  std::string bytes(inSize, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::vector<std::string> Lines(const std::string& inText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < inText.size()) {
    size_t end = inText.find('\n', start);
    if (end == std::string::npos) end = inText.size();
    lines.push_back(inText.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

#if !defined(_WIN32)
bool RunningAsRoot() { return geteuid() == 0; }
#endif

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    mRoot = MakeTestFolder("keelson-bad-input-");
    ASSERT_FALSE(mRoot.empty());
    mPlugins = mRoot + "/plugins";
    mOut = mRoot + "/out";
    fs::create_directories(mPlugins);
    fs::create_directories(mOut);
    fs::copy_file(ENV_PLUGIN_PATH, mPlugins + "/" + Lib("envelope"));
    WriteFile(mRoot + "/in.envp", "envelope contents\r\n\x1A");
  }
  void TearDown() override {
    std::error_code ec;
    // Whatever a case made unreadable must be removable again.
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(mRoot, fs::directory_options::skip_permission_denied, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(mRoot, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(mRoot, ec);
  }

  // A fresh cache file path of its own for each call.
  std::string NewCache() {
    const std::string folder = mRoot + "/cache-" + std::to_string(++mCaches);
    fs::create_directories(folder);
    return folder + "/plugin-cache";
  }

  std::string MakeFolder(const std::string& inName) {
    const std::string folder = mRoot + "/" + inName;
    fs::create_directories(folder);
    return folder;
  }

  // A copy of the envelope plug-in cut after its first 4 KiB: the headers
  // are whole, the code and data they describe are not. (Half the file
  // would not do: the segments a loader maps may all lie in the first half,
  // the debugging sections after them.)
  void AddTruncatedPlugin(const std::string& inFolder, const std::string& inName) {
    const std::string whole = ReadFile(ENV_PLUGIN_PATH);
    ASSERT_GT(whole.size(), 8192u);
    WriteFile(inFolder + "/" + inName, whole.substr(0, 4096));
  }

  // Files a host that was cut short, or that failed half-way, could leave:
  // its temporary output and cache files.
  std::vector<std::string> StrayFiles() const {
    std::vector<std::string> stray;
    std::error_code ec;
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(mRoot, fs::directory_options::skip_permission_denied, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".part.") != std::string::npos || name.find(".tmp.") != std::string::npos) {
        stray.push_back(entry.path().string());
      }
    }
    return stray;
  }

  // The run's standard error: exactly inLines lines, each the host's own,
  // one of them holding inMessage.
  static void ExpectMessages(const HostRun& inRun, size_t inLines, const std::string& inMessage) {
    const std::vector<std::string> lines = Lines(inRun.err);
    EXPECT_EQ(inLines, lines.size()) << inRun.err;
    bool found = inMessage.empty();
    for (const std::string& line : lines) {
      EXPECT_EQ(0u, line.rfind("keelson-host: ", 0)) << line;
      found = found || line.find(inMessage) != std::string::npos;
    }
    EXPECT_TRUE(found) << "no line holds \"" << inMessage << "\": " << inRun.err;
    if (!inRun.err.empty()) {
      EXPECT_EQ('\n', inRun.err.back());
    }
  }

  std::string mRoot, mPlugins, mOut;
  int mCaches = 0;
};

struct Row {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  size_t lines;         // lines on standard error
  std::string message;  // held by one of them
  std::string output;   // an output file the run must not leave (or must leave, on success)
};

TEST_F(BadInput, EveryCaseEndsWithItsExitCodeAndOneLinePerProblem) {
  const std::string in = mRoot + "/in.envp";
  MakeFolder("folder.envp");

  // Garbage where plug-ins are expected, beside one good plug-in.
  const std::string garbage = MakeFolder("garbage");
  fs::copy_file(ENV_PLUGIN_PATH, garbage + "/" + Lib("envelope"));
  WriteFile(garbage + "/" + Lib("random"), RandomText(20000, 1));
  WriteFile(garbage + "/" + Lib("empty"), "");
  WriteFile(garbage + "/" + Lib("text"), "#!/bin/sh\necho not a library\n");
  fs::create_directories(garbage + "/" + Lib("a-folder"));  // not a file: not even looked at
  const std::string garbageCache = NewCache();

  const std::string truncated = MakeFolder("truncated");
#if defined(_WIN32)
  const char* const kTruncatedMessage = "cannot load plug-in";  // the loader refuses it in its own words
#else
  const char* const kTruncatedMessage = "truncated library file";
#endif
  fs::copy_file(ENV_PLUGIN_PATH, truncated + "/" + Lib("envelope"));
  AddTruncatedPlugin(truncated, Lib("half"));

  const std::string cacheFolder = MakeFolder("cache-is-a-folder");
  std::vector<Row> rows = {
    {"missing input file", {"open", mRoot + "/missing.envp", "-o", mOut + "/a.bin"}, 2, 1, "cannot read", "a.bin"},
    {"input is a folder", {"open", mRoot + "/folder.envp", "-o", mOut + "/b.bin"}, 2, 1, "cannot read", "b.bin"},
    {"missing save source", {"save", mRoot + "/missing.bin", mOut + "/c.envp"}, 2, 1, "cannot read", "c.envp"},
    {"save source is a folder", {"save", mRoot + "/folder.envp", mOut + "/d.envp"}, 2, 1, "cannot read", "d.envp"},
    {"plug-in folder is a file", {"--plugins", in, "list"}, 2, 1, "is not a readable folder", ""},
    {"plug-in folder missing", {"--plugins", mRoot + "/nowhere", "list"}, 2, 1, "is not a readable folder", ""},
    // One line for each file that is no library; the good plug-in works.
    {"garbage in the plug-in folder",
     {"--plugins", garbage, "--cache", garbageCache, "open", in, "-o", mOut + "/e.bin"},
     0,
     3,
     "cannot load plug-in",
     "e.bin"},
    // Known from the cache now: not loaded again, nothing to say.
    {"garbage in the plug-in folder, again",
     {"--plugins", garbage, "--cache", garbageCache, "open", in, "-o", mOut + "/f.bin"},
     0,
     0,
     "",
     "f.bin"},
    {"truncated plug-in",
     {"--plugins", truncated, "--no-cache", "open", in, "-o", mOut + "/g.bin"},
     0,
     1,
     kTruncatedMessage,
     "g.bin"},
    {"output in a missing folder", {"open", in, "-o", mRoot + "/no/such/h.bin"}, 2, 1, "no such folder", ""},
    {"output folder is a file", {"open", in, "-o", in + "/i.bin"}, 2, 1, "no such folder", ""},
    {"output is a folder", {"open", in, "-o", mOut}, 2, 1, "cannot write " + mOut, ""},
    {"save destination in a missing folder", {"save", in, mRoot + "/no/such/j.envp"}, 2, 1, "no such folder", ""},
    // A cache file given goes where it is told, as an output does.
    {"cache folder is a file",
     {"--cache", in + "/plugin-cache", "open", in, "-o", mOut + "/k.bin"},
     2,
     1,
     "cannot write plug-in cache " + in + "/plugin-cache: no such folder",
     "k.bin"},
    // Otherwise the cache only spares loading plug-ins: the command itself
    // succeeds.
    {"cache is a folder",
     {"--cache", cacheFolder, "open", in, "-o", mOut + "/l.bin"},
     0,
     1,
     "cannot rebuild it",
     "l.bin"},
#if defined(__linux__)
    {"cache where nothing can be written",
     {"--cache", "/proc/keelson-test-plugin-cache", "open", in, "-o", mOut + "/m.bin"},
     0,
     1,
     "cannot write plug-in cache",
     "m.bin"},
#endif
  };

  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    if (row.args[0] != "--plugins") args.insert(args.begin(), {"--plugins", mPlugins});
    const bool cacheGiven = std::find(args.begin(), args.end(), "--cache") != args.end() ||
                            std::find(args.begin(), args.end(), "--no-cache") != args.end();
    if (!cacheGiven) args.insert(args.begin(), {"--cache", NewCache()});

    const HostRun run = RunHost(args);
    EXPECT_EQ(0, run.signal) << "died by a signal: " << run.err;
    EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
    ExpectMessages(run, row.lines, row.message);
    if (!row.output.empty()) {
      const std::string output = mOut + "/" + row.output;
      if (row.exitCode == 0) {
        EXPECT_EQ(ReadFile(in), ReadFile(output));
      } else {
        EXPECT_FALSE(FileExists(output)) << "output left after a failure";
      }
    }
    EXPECT_TRUE(StrayFiles().empty()) << StrayFiles()[0];
  }
}

#if !defined(_WIN32)
// Permissions stop no one who runs as root, who can read and write
// whatever these make unreadable or read-only.
TEST_F(BadInput, UnreadableAndReadOnlyFilesWhenPermissionsApply) {
  if (RunningAsRoot()) GTEST_SKIP() << "running as root: permissions do not stop reads or writes";

  const std::string in = mRoot + "/in.envp";
  const std::string unreadable = mRoot + "/unreadable.envp";
  WriteFile(unreadable, "secret");
  ASSERT_EQ(0, chmod(unreadable.c_str(), 0));

  const std::string closedFolder = MakeFolder("closed-plugins");
  fs::copy_file(ENV_PLUGIN_PATH, closedFolder + "/" + Lib("envelope"));
  ASSERT_EQ(0, chmod(closedFolder.c_str(), 0));

  const std::string lockedPlugins = MakeFolder("locked-plugin");
  fs::copy_file(ENV_PLUGIN_PATH, lockedPlugins + "/" + Lib("envelope"));
  fs::copy_file(ENV_PLUGIN_PATH, lockedPlugins + "/" + Lib("locked"));
  ASSERT_EQ(0, chmod((lockedPlugins + "/" + Lib("locked")).c_str(), 0));

  // A good cache in a folder that is then made read-only; a new plug-in
  // makes the host want to write it.
  const std::string readOnlyCache = NewCache();
  ASSERT_EQ(0, RunHost({"--plugins", mPlugins, "--cache", readOnlyCache, "list"}).exitCode);
  fs::copy_file(ENV_PLUGIN_PATH, mPlugins + "/" + Lib("second"));
  const std::string readOnlyFolder = fs::path(readOnlyCache).parent_path().string();
  ASSERT_EQ(0, chmod(readOnlyFolder.c_str(), 0555));

  const std::vector<Row> rows = {
      {"unreadable input",
       {"--plugins", mPlugins, "--no-cache", "open", unreadable, "-o", mOut + "/a.bin"},
       2,
       1,
       "cannot read",
       "a.bin"},
      {"unreadable plug-in folder",
       {"--plugins", closedFolder, "--no-cache", "list"},
       2,
       1,
       "cannot read plug-in folder",
       ""},
      {"unreadable plug-in",
       {"--plugins", lockedPlugins, "--no-cache", "open", in, "-o", mOut + "/b.bin"},
       0,
       1,
       "cannot load plug-in",
       "b.bin"},
      {"read-only cache folder",
       {"--plugins", mPlugins, "--cache", readOnlyCache, "open", in, "-o", mOut + "/c.bin"},
       0,
       1,
       "cannot write plug-in cache",
       "c.bin"},
      {"unwritable output folder",
       {"--plugins", mPlugins, "--no-cache", "open", in, "-o", readOnlyFolder + "/d.bin"},
       2,
       1,
       "cannot write",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HostRun run = RunHost(row.args);
    EXPECT_EQ(0, run.signal) << "died by a signal: " << run.err;
    EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
    ExpectMessages(run, row.lines, row.message);
    if (!row.output.empty()) {
      const std::string output = mOut + "/" + row.output;
      if (row.exitCode == 0) {
        EXPECT_EQ(ReadFile(in), ReadFile(output));
      } else {
        EXPECT_FALSE(FileExists(output));
      }
    }
    EXPECT_TRUE(StrayFiles().empty()) << StrayFiles()[0];
  }
  EXPECT_FALSE(FileExists(readOnlyFolder + "/d.bin"));
}
#endif

// While the host runs again and again, another process keeps renaming other
// cache files over the one it reads and writes: a cache from another
// plug-in folder, a damaged one, an empty one. Every run must answer as if
// it had no cache at all.
TEST_F(BadInput, CacheReplacedWhileItIsRead) {
  const std::string other = MakeFolder("other-plugins");
  fs::copy_file(NOENTRY_PLUGIN_PATH, other + "/" + Lib("plain"));
  fs::copy_file(ENV_PLUGIN_PATH, other + "/" + Lib("envelope"));
  fs::copy_file(EXCHANGE_PATH, mPlugins + "/" + Lib("exchange"));

  const std::string staging = MakeFolder("staging");
  const std::string cache = NewCache();
  const std::string expected = RunHost({"--plugins", mPlugins, "--no-cache", "list", "--json"}).out;
  ASSERT_NE(std::string::npos, expected.find("Envelope")) << expected;

  // The variants, made by real runs where they can be.
  std::vector<std::string> variants;
  {
    const std::string own = NewCache(), foreign = NewCache();
    ASSERT_EQ(0, RunHost({"--plugins", mPlugins, "--cache", own, "list"}).exitCode);
    ASSERT_EQ(0, RunHost({"--plugins", other, "--cache", foreign, "list"}).exitCode);
    const std::string good = ReadFile(own);
    ASSERT_FALSE(good.empty());
    variants = {good, ReadFile(foreign), good.substr(0, good.size() / 2), std::string(), RandomText(300, 2)};
  }

  std::atomic<bool> stop{false};
  std::atomic<long> replacements{0};
  std::thread replacer([&] {
    for (size_t i = 0; !stop.load(); ++i) {
      const std::string staged = staging + "/variant-" + std::to_string(i % variants.size());
      WriteFile(staged, variants[i % variants.size()]);
      std::error_code ec;
      fs::rename(staged, cache, ec);
      if (!ec) ++replacements;
    }
  });

  const int kRuns = 24;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const bool listing = i % 2 == 0;
    const std::string output = mOut + "/run-" + std::to_string(i) + ".bin";
    const HostRun run =
        listing ? RunHost({"--plugins", mPlugins, "--cache", cache, "list", "--json"})
                : RunHost({"--plugins", mPlugins, "--cache", cache, "open", mRoot + "/in.envp", "-o", output});
    EXPECT_EQ(0, run.signal) << "died by a signal: " << run.err;
    EXPECT_EQ(0, run.exitCode) << run.err;
    // At most the one line about a cache it could not use.
    const std::vector<std::string> lines = Lines(run.err);
    EXPECT_LE(lines.size(), 1u) << run.err;
    for (const std::string& line : lines) EXPECT_NE(std::string::npos, line.find("plug-in cache")) << line;
    if (listing) {
      EXPECT_EQ(expected, run.out);
    } else {
      EXPECT_EQ(ReadFile(mRoot + "/in.envp"), ReadFile(output));
    }
  }
  stop = true;
  replacer.join();
  EXPECT_GT(replacements.load(), 0);
  EXPECT_TRUE(StrayFiles().empty()) << StrayFiles()[0];
}

}  // namespace
