// keelson-host as a user runs it: a real process, real plug-in libraries in
// a folder, a real cache file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostFolderTest.h"
#include "HostProcess.h"

namespace fs = std::filesystem;

namespace {

// Drives the built keelson-host through list, save, open and filters, and checks exit codes,
// printed text and the files left behind. Tests copy plug-in libraries into the plug-in folder,
// then run the host one or more times against one cache file, so a later run sees what an earlier
// one remembered. LoadCount only grows within a test: it tells a plug-in asked again from one
// answered out of the cache, so tests compare it before and after a run. Order matters, since the
// first run after a plug-in is added or changed is the one that probes.
class KeelsonHost : public HostFolderTest {
 protected:
  KeelsonHost() : HostFolderTest("keelson-e2e-") {}

  // Counts occurrences of inNeedle, not lines: with "\n" it gives the number of line ends, so
  // "a\nb" counts 1. The search resumes one character after each hit, so overlapping hits count
  // separately.
  static size_t CountLines(const std::string& inText, const std::string& inNeedle) {
    size_t count = 0;
    for (size_t pos = inText.find(inNeedle); pos != std::string::npos; pos = inText.find(inNeedle, pos + 1)) ++count;
    return count;
  }
};

// The same size and seed give the same bytes on every platform, because the standard fixes the
// output of mt19937; a failing round trip can be repeated.
std::string RandomBytes(size_t inSize, unsigned inSeed) {
  std::mt19937 random(inSeed);
  std::string bytes(inSize, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  // The bytes text-mode I/O would mangle, at both ends.
  const std::string awkward("\r\n\x1A\0\r", 5);
  // The tail is written mirrored, so the last byte is a CR like the first. The second bound keeps
  // inSize - 1 - i from wrapping below zero: with inSize 1 only i = 0 runs, and with 0 nothing
  // does.
  for (size_t i = 0; i < awkward.size() && i < inSize; ++i) {
    bytes[i] = awkward[i];
    bytes[inSize - 1 - i] = awkward[i];
  }
  return bytes;
}

TEST_F(KeelsonHost, WarmScanAnswersFromTheCacheWithoutLoadingAnyPlugin) {
  AddPlugin(ENV_PLUGIN_PATH, Lib("a-envelope"));
  AddPlugin(ENV_PLUGIN_PATH, Lib("b-envelope"));
  AddPlugin(EXCHANGE_PATH, Lib("exchange"));

  const HostRun cold = Host({"list", "--json"});
  ASSERT_EQ(cold.exitCode, 0) << cold.err;
  const size_t coldLoads = LoadCount();
  // Three plug-ins are installed but two loads expected: the exchange library does not add to this
  // count.
  EXPECT_EQ(coldLoads, 2u);  // each envelope copy was loaded to be asked
  ASSERT_TRUE(FileExists(mCache));

  const HostRun warm = Host({"list", "--json"});
  ASSERT_EQ(warm.exitCode, 0) << warm.err;
  EXPECT_EQ(LoadCount(), coldLoads) << "a warm scan loaded a plug-in library";
  // Compared as JSON because the text listing marks remembered entries with "(from cache)" and
  // would differ between the two runs.
  EXPECT_EQ(warm.out, cold.out);
  EXPECT_EQ(warm.err, "");
  // Without this, two equally empty listings would pass the comparison above.
  EXPECT_NE(warm.out.find("\"displayName\":\"Envelope\""), std::string::npos) << warm.out;
}

// Hosts started at the same time each write the whole cache and rename it
// into place; whichever rename comes last, the file is whole.
TEST_F(KeelsonHost, HostsStartedTogetherLeaveAWholeCache) {
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  AddPlugin(EXCHANGE_PATH, Lib("exchange"));
  std::vector<HostRun> runs(6);
  std::vector<std::thread> hosts;
  // Each thread writes only its own element of runs. The vector is sized beforehand and never
  // grows, so the captured references stay valid until the joins.
  for (HostRun& run : runs) hosts.emplace_back([this, &run] { run = Host({"list"}); });
  for (std::thread& host : hosts) host.join();
  for (const HostRun& run : runs) {
    EXPECT_EQ(run.exitCode, 0) << run.err;
#if defined(_WIN32)
    // A file another host has open cannot be replaced there: that host's
    // write is given up with a warning, and the file stays whole.
    EXPECT_TRUE(run.err.empty() || run.err.rfind("keelson-host: cannot write plug-in cache", 0) == 0) << run.err;
#else
    EXPECT_EQ(run.err, "");
#endif
  }
  // The next run finds a sound, current cache: no warning, nothing loaded.
  const size_t loads = LoadCount();
  // The load count was taken after all six hosts ended, so any load seen from here on belongs to
  // this run.
  const HostRun next = Host({"list"});
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(LoadCount(), loads);
  EXPECT_NE(next.out.find(Lib("exchange") + "  (from cache)"), std::string::npos) << next.out;
  // Each name other than the cache file's adds one, the comparison's true counting as 1.
  size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(mCache).parent_path()))
    leftovers += entry.path().filename() != "plugin-cache";
  EXPECT_EQ(leftovers, 0u) << "temporary files left beside the cache";
}

TEST_F(KeelsonHost, ChangedPluginFileIsProbedAgain) {
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  ASSERT_EQ(Host({"list"}).exitCode, 0);
  ASSERT_EQ(LoadCount(), 1u);

  // A new modification time is enough to make the entry stale.
  const std::string path = mPlugins + "/" + Lib("envelope");
  std::error_code changed;
  // The time moves back a year, not forward, so a check that looked only for newer files would
  // miss the change. Reading the old time throws on failure; setting the new one reports through
  // changed.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 365), changed);
  ASSERT_FALSE(changed) << changed.message();
  ASSERT_EQ(Host({"list"}).exitCode, 0);
  EXPECT_EQ(LoadCount(), 2u);
  // The second probe must have stored the new time: the count goes 1, 2 and then stays at 2.
  ASSERT_EQ(Host({"list"}).exitCode, 0);
  EXPECT_EQ(LoadCount(), 2u);
}

TEST_F(KeelsonHost, DamagedCacheIsIgnoredWithOneWarningAndRebuilt) {
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  ASSERT_EQ(Host({"list"}).exitCode, 0);
  const std::string good = ReadFile(mCache);
  // Makes sure there is enough content for the halved and flipped variants below to be real
  // damage.
  ASSERT_GT(good.size(), 16u);

  const std::vector<std::string> damaged = {
      std::string(),                                   // empty
      good.substr(0, good.size() / 2),                 // truncated
      std::string("not a cache at all, just text\n"),  // foreign
      [&] {
        std::string flipped = good;
        // XOR with a non-zero value always changes the byte, whatever it was, and the length stays
        // the same, so size alone cannot reveal this damage.
        flipped[flipped.size() / 2] ^= 0x5A;  // one byte changed
        return flipped;
      }(),
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE("damaged cache " + std::to_string(i));
    WriteFile(mCache, damaged[i]);
    // Taken afresh each round because every damaged cache costs one more load: the count starts at
    // 1 and ends the four rounds at 2, 3, 4 and 5.
    const size_t loads = LoadCount();
    const HostRun run = Host({"list"});
    EXPECT_EQ(run.exitCode, 0);
    // One line end in the whole of standard error means the warning is the only thing printed.
    EXPECT_EQ(CountLines(run.err, "\n"), 1u) << run.err;
    EXPECT_NE(run.err.find("ignoring plug-in cache"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Envelope"), std::string::npos);
    EXPECT_EQ(LoadCount(), loads + 1);
    // Rebuilt: the next run needs no load and prints nothing on stderr.
    const HostRun next = Host({"list"});
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(LoadCount(), loads + 1);
  }
}

// A library that turns out to be no converter must be cached as such too; otherwise every scan
// would load it again just to reject it.
TEST_F(KeelsonHost, NonConverterLibraryIsRememberedAndNotListed) {
  AddPlugin(NOENTRY_PLUGIN_PATH, Lib("plain-library"));
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  const HostRun first = Host({"list", "--json"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out.find("plain-library"), std::string::npos) << first.out;
  // Both libraries leave a trace when loaded; unchanged, neither is loaded
  // again.
  const size_t loads = LoadCount();
  EXPECT_EQ(loads, 2u);
  ASSERT_EQ(Host({"list"}).exitCode, 0);
  EXPECT_EQ(LoadCount(), loads);
}

TEST_F(KeelsonHost, PluginCrashingWhenProbedIsListedAsFailedWhileOthersWork) {
  AddPlugin(CRASH_PLUGIN_PATH, Lib("crasher"));
  AddPlugin(EXCHANGE_PATH, Lib("exchange"));
  const std::string project = RandomBytes(5000, 1);
  WriteFile(mRoot + "/project.bin", project);

  const HostRun list = Host({"list", "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // Probed in a scanner: the host says once which plug-in failed and why.
  EXPECT_EQ(CountLines(list.err, Lib("crasher") + " failed: crashed while asked what it can do (probe)"), 1u)
      << list.err;
  // With exceptions turned off, bad JSON yields a discarded value, which fails the is_object check
  // below and prints the raw output.
  const nlohmann::json listed = nlohmann::json::parse(list.out, nullptr, false);
  ASSERT_TRUE(listed.is_object()) << list.out;
  // Must stop the test on a mismatch: indexing a const JSON array past its end is undefined.
  ASSERT_EQ(listed["plugins"].size(), 2u) << list.out;
  // Relies on the listing order, crasher before exchange.
  const nlohmann::json& crasher = listed["plugins"][0];
  // Only the last path component is compared, so the folder's spelling does not matter.
  EXPECT_EQ(fs::path(crasher["file"].get<std::string>()).filename(), Lib("crasher"));
  EXPECT_EQ(crasher["state"], "crashed");
  EXPECT_EQ(crasher["canOpen"], false);
  // The fault in words, the operation, and the code beside it.
#if defined(_WIN32)
  EXPECT_EQ(crasher["reason"], "crashed while asked what it can do (probe): access violation (0xC0000005)");
#else
  EXPECT_EQ(crasher["reason"], "crashed while asked what it can do (probe): access violation (SIGSEGV, 0xC0000005)");
#endif
  EXPECT_EQ(listed["plugins"][1]["state"], "converter");
  EXPECT_EQ(listed["plugins"][1]["canOpen"], true);

  // The crash is remembered: later runs neither load nor crash it, and the
  // other converter works.
  const HostRun save = Host({"save", mRoot + "/project.bin", mRoot + "/project.kxp"});
  EXPECT_EQ(save.exitCode, 0) << save.err;
  EXPECT_EQ(save.err.find("crash report"), std::string::npos) << save.err;
  const HostRun open = Host({"open", mRoot + "/project.kxp", "-o", mRoot + "/back.bin"});
  EXPECT_EQ(open.exitCode, 0) << open.err;
  EXPECT_EQ(ReadFile(mRoot + "/back.bin"), project);
  const HostRun again = Host({"list"});
  EXPECT_NE(again.out.find(Lib("crasher") + "  FAILED (crashed: crashed while asked what it can do (probe): "),
            std::string::npos)
      << again.out;
}

// Sizes sit around the 1024-byte limit on a piece: nothing, one byte, exactly one full piece, 2500
// (more than two pieces and no multiple of 1024), and 3 MiB.
TEST_F(KeelsonHost, SaveAndOpenRoundTripByteForByte) {
  AddPlugin(EXCHANGE_PATH, Lib("exchange"));
  for (size_t size : {size_t(0), size_t(1), size_t(1024), size_t(2500), size_t(3 << 20)}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string project = RandomBytes(size, static_cast<unsigned>(size));
    const std::string source = mRoot + "/source.bin", package = mRoot + "/package.kxp", back = mRoot + "/back.bin";
    WriteFile(source, project);
    std::error_code ec;
    // Files of the previous size must go, or the check that an empty project writes nothing would
    // find the old back.bin.
    fs::remove(package, ec);
    fs::remove(back, ec);
    const HostRun save = Host({"save", source, package, "--silent"});
    ASSERT_EQ(save.exitCode, 0) << save.err;
    const HostRun open = Host({"open", package, "-o", back});
    if (size == 0) {
      // An empty project cannot be told from an open that delivered
      // nothing: refused, and nothing written.
      EXPECT_EQ(open.exitCode, 1);
      EXPECT_NE(open.err.find("delivered no data"), std::string::npos) << open.err;
      EXPECT_FALSE(FileExists(back));
      continue;
    }
    ASSERT_EQ(open.exitCode, 0) << open.err;
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from dumping up to 3 MiB of binary
    // into the test log.
    EXPECT_TRUE(ReadFile(back) == project);
    // The same bytes on standard output.
    const HostRun toStdout = Host({"open", package});
    ASSERT_EQ(toStdout.exitCode, 0);
    EXPECT_TRUE(toStdout.out == project);
  }
}

// The table pins the exit codes scripts can rely on: 0 done, 1 the conversion failed, 2 bad usage
// or an unusable path, 3 no converter for the file, 4 the plug-in reported a cancel.
TEST_F(KeelsonHost, ExitCodes) {
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  WriteFile(mRoot + "/in.envp", "envelope contents");
  const std::string out = mRoot + "/out.bin";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int exitCode;
    const char* errorText;  // expected on stderr
  };
  // The "no converter" row opens the plug-in library itself: it exists and can be read, so the run
  // gets past the missing-input error (2) and fails on the type (3). In the priority row the same
  // input that succeeds in the first row finds no converter once the limit is 10.
  const std::vector<Case> cases = {
      {"success", {"open", mRoot + "/in.envp", "-o", out}, {}, 0, ""},
      {"plug-in error with its text",
       {"open", mRoot + "/in.envp", "-o", out},
       {{"KEELSON_TEST_OPEN_RESULT", "-1"}, {"KEELSON_TEST_ERROR_TEXT", "broken envelope"}},
       1,
       "broken envelope"},
      {"cancelled", {"open", mRoot + "/in.envp", "-o", out}, {{"KEELSON_TEST_OPEN_RESULT", "1"}}, 4, "cancelled"},
      {"save failed",
       {"save", mRoot + "/in.envp", mRoot + "/o.envp"},
       {{"KEELSON_TEST_SAVE_RESULT", "-7"}},
       1,
       "save failed"},
      {"missing input", {"open", mRoot + "/missing.envp", "-o", out}, {}, 2, "cannot read"},
      {"output folder missing",
       {"open", mRoot + "/in.envp", "-o", mRoot + "/no/such/out.bin"},
       {},
       2,
       "no such folder"},
      {"unknown option", {"open", "--bogus"}, {}, 2, "see --help"},
      {"no command", {}, {}, 2, "see --help"},
      {"no converter", {"open", mPlugins + "/" + Lib("envelope"), "-o", out}, {}, 3, "no converter"},
      {"priority limit excludes it",
       {"open", mRoot + "/in.envp", "-o", out, "--priority-limit", "10"},
       {},
       3,
       "no converter"},
      {"no save converter", {"save", mRoot + "/in.envp", mRoot + "/o.unknown"}, {}, 3, "no converter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The success row leaves out.bin behind, which would make the next failing row look as if it
    // had written output.
    fs::remove(out, ec);
    const HostRun run = Host(c.args, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
    if (c.exitCode != 0) {
      EXPECT_FALSE(FileExists(out)) << "output written on failure";
    }
  }
  // The path exists but is a file, not a folder, so the failure comes from what it is and not from
  // its absence.
  const HostRun badFolder = RunHost({"--plugins", mRoot + "/in.envp", "--no-cache", "list"});
  EXPECT_EQ(badFolder.exitCode, 2);
  // Both succeed without a command, while the empty argument list in the table is an error.
  EXPECT_EQ(RunHost({"--help"}).exitCode, 0);
  EXPECT_EQ(RunHost({"--version"}).exitCode, 0);
}

TEST_F(KeelsonHost, FiltersShowTheOpenersEntriesAndExtensions) {
  AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
  const HostRun run = Host({"filters", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Comparing parsed values ignores spacing and key order, but array order still counts. The
  // extension is expected in upper case without its dot, the filter pattern as the plug-in's
  // "*.envp".
  EXPECT_EQ(nlohmann::json::parse(run.out),
            nlohmann::json::parse(
                R"json({"format":1,"filters":[["Test envelope (*.envp)","*.envp"]],"extensions":["ENVP"]})json"));
}

}  // namespace
