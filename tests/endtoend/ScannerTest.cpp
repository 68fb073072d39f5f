// Discovery through the plug-in scanner, as a user runs keelson-host: each
// hostile plug-in fails alone with its reason, is remembered until its file
// changes, and never takes the host or the other plug-ins with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "HostFolderTest.h"
#include "HostProcess.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& inText, const std::string& inNeedle) {
  size_t count = 0;
  for (size_t pos = inText.find(inNeedle); pos != std::string::npos; pos = inText.find(inNeedle, pos + 1)) ++count;
  return count;
}

class PluginScanner : public HostFolderTest {
 protected:
  PluginScanner() : HostFolderTest("keelson-scanner-") { mHostOptions = {"--probe-time-limit", "10"}; }

  // Two healthy converters beside whatever a test adds.
  void AddHealthyPlugins() {
    AddPlugin(ENV_PLUGIN_PATH, Lib("envelope"));
    AddPlugin(EXCHANGE_PATH, Lib("exchange"));
  }
  // A new modification time, as an update of the file would give it.
  void Touch(const std::string& inName) {
    const fs::path path = mPlugins + "/" + inName;
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  }

  // Both healthy converters are listed, in text or JSON.
  static void ExpectHealthyListed(const HostRun& inRun) {
    EXPECT_EQ(inRun.signal, 0) << inRun.err;
    EXPECT_EQ(inRun.exitCode, 0) << inRun.err;
    EXPECT_TRUE(inRun.out.find("Envelope") != std::string::npos &&
                inRun.out.find("Keelson Exchange") != std::string::npos)
        << inRun.out;
  }

  // Seconds per probe: short where a test waits for a hang, the default
  // elsewhere, so a slow machine does not time out a healthy plug-in.
};

struct HostileCase {
  const char* library;
  const char* name;
  // The reason the listing gives; any of these (the sanitizer build ends a
  // heap corruption itself, with its own status).
  std::vector<std::string> reasons;
};

bool HasAny(const std::string& inText, const std::vector<std::string>& inNeedles) {
  for (const std::string& needle : inNeedles)
    if (inText.find(needle) != std::string::npos) return true;
  return false;
}

std::vector<HostileCase> HostileCases() {
#if defined(_WIN32)
  const std::vector<std::string> aborted{"exited with status 3"};
  const std::vector<std::string> killed{"exited with status 9"};
  // The loader itself contains a fault in DllMain and refuses the library.
  const std::vector<std::string> segv{"ended with exception 0xC0000005", "(error 998)"};
#else
  const std::vector<std::string> aborted{"aborted (SIGABRT)"};
  const std::vector<std::string> killed{"killed by SIGKILL"};
  // The sanitizer build reports the fault itself and exits with status 1.
  const std::vector<std::string> segv{"killed by SIGSEGV", "exited with status 1"};
#endif
  return {
    {HOSTILE_ABORT_PATH, "abort", aborted}, {HOSTILE_EXIT3_PATH, "exit3", {"exited with status 3"}},
        {HOSTILE_QUICK_EXIT0_PATH, "quick-exit0", {"exited with status 0"}}, {HOSTILE_SIGKILL_PATH, "sigkill", killed},
        {HOSTILE_HANG_PATH, "hang", {"timed out after 1 s"}},
#if !defined(_WIN32)
        // The Windows C runtime under Wine does not notice this double free.
        {HOSTILE_DOUBLE_FREE_PATH, "double-free", {"aborted (SIGABRT)", "exited with status", "killed by SIG"}},
#endif
        {HOSTILE_DEADLOCK_PATH, "deadlock", {"timed out after 1 s"}}, {HOSTILE_CTOR_FAULT_PATH, "ctor-fault", segv},
        {THROWING_PLUGIN_PATH, "throws", {"threw an exception in selector 0"}},
        {THROWING_OTHER_PLUGIN_PATH, "throws-other", {"threw an exception in selector 0"}},
  };
}

// One scanner probes both, the culprit first: what it left behind (a thread
// that faults a moment later, a child process) ends its scanner before the
// healthy plug-in is probed, so the healthy one is never blamed; and nothing
// the culprit started outlives the scan.
TEST_F(PluginScanner, WhatAProbeLeavesBehindNeverBlamesTheNextPlugin) {
  for (const char* misbehave : {"thread-fault-later", "child"}) {
    SCOPED_TRACE(misbehave);
    fs::remove_all(mPlugins);
    fs::create_directories(mPlugins);
    AddPlugin(CONFIG_PLUGIN_PATH, Lib("a-culprit"));
    WriteFile(mPlugins + "/" + Lib("a-culprit") + ".conf",
              std::string("name=Culprit\nextensions=*.cul\nprobe-misbehave=") + misbehave + "\n");
    // Slow to answer: the culprit's thread faults while it is probed.
    AddPlugin(CONFIG_PLUGIN_PATH, Lib("b-healthy"));
    WriteFile(mPlugins + "/" + Lib("b-healthy") + ".conf", "name=Healthy\nextensions=*.hlt\nprobe-misbehave=slow\n");
    fs::remove(mCache);
    const HostRun run = Host({"--scanners", "1", "list", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json listing = nlohmann::json::parse(run.out);
    ASSERT_EQ(listing["plugins"].size(), 2u) << run.out;
    for (const nlohmann::json& plugin : listing["plugins"]) EXPECT_EQ(plugin["state"], "converter") << run.out;
#if !defined(_WIN32)
    if (std::string(misbehave) == "child") {
      const long child = std::atol(ReadFile(mPlugins + "/" + Lib("a-culprit") + ".child").c_str());
      ASSERT_GT(child, 0);
      bool gone = false;
      for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::kill(static_cast<pid_t>(child), 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(gone) << "the culprit's child outlived the scan";
    }
#endif
  }
}

TEST_F(PluginScanner, EachHostilePluginFailsAloneWithItsReasonAndIsRemembered) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    AddHealthyPlugins();
    const std::string file = Lib(c.name);
    AddPlugin(c.library, file);
    const bool hangs = c.reasons.front().rfind("timed out", 0) == 0;
    mHostOptions = {"--probe-time-limit", hangs ? "1" : "10"};

    // Cold, text: the failure is listed with its reason and said once on
    // stderr.
    const HostRun cold = Host({"list"});
    ExpectHealthyListed(cold);
    const size_t at = cold.out.find(file + "  FAILED (");
    ASSERT_NE(at, std::string::npos) << cold.out;
    EXPECT_TRUE(HasAny(cold.out.substr(at, cold.out.find('\n', at) - at), c.reasons)) << cold.out;
    EXPECT_EQ(Count(cold.err, "\n"), 1u) << cold.err;
    EXPECT_NE(cold.err.find(file), std::string::npos) << cold.err;
    const size_t coldLoads = LoadCount();

    // Warm, JSON: known from the cache, neither loaded nor probed.
    const HostRun warm = Host({"list", "--json"});
    ExpectHealthyListed(warm);
    EXPECT_EQ(LoadCount(), coldLoads) << "a warm scan loaded a plug-in";
    EXPECT_EQ(warm.err, "");
    const nlohmann::json listed = nlohmann::json::parse(warm.out, nullptr, false);
    ASSERT_TRUE(listed.is_object()) << warm.out;
    std::string failed;
    for (const auto& plugin : listed["plugins"])
      if (fs::path(plugin["file"].get<std::string>()).filename() == file && plugin["canOpen"] == false &&
          plugin["canSave"] == false)
        failed = plugin["state"].get<std::string>() + ": " + plugin["reason"].get<std::string>();
    ASSERT_FALSE(failed.empty()) << warm.out;
    EXPECT_TRUE(HasAny(failed, c.reasons)) << failed;
    const HostRun text = Host({"list"});
    EXPECT_NE(text.out.find(file + "  FAILED ("), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("(remembered; list --rescan probes it again)"), std::string::npos) << text.out;

    // A changed file is probed again, and fails again.
    Touch(file);
    const HostRun touched = Host({"list"});
    ExpectHealthyListed(touched);
    EXPECT_EQ(Count(touched.err, "\n"), 1u) << touched.err;
    EXPECT_NE(touched.err.find(file), std::string::npos) << touched.err;
  }
}

#if defined(__linux__)
// The in-process scan's journal names the host of each probe: a probe begun
// by a host that still runs (a second host beside it) is not taken for one
// that ended its host, while the same mark left by a host that is gone is.
TEST_F(PluginScanner, InProcessModeCountsOnlyAGoneHostsUnfinishedProbe) {
  AddPlugin(EXCHANGE_PATH, Lib("exchange"));
  struct stat st {};
  ASSERT_EQ(0, ::stat((mPlugins + "/" + Lib("exchange")).c_str(), &st));
  std::string hex;
  char unit[8];
  for (unsigned char c : mPlugins + "/" + Lib("exchange")) {
    std::snprintf(unit, sizeof unit, "%04x", c);
    hex += unit;
  }
  const auto nanoseconds = [](const timespec& inTime) {
    return std::to_string(static_cast<int64_t>(inTime.tv_sec) * 1000000000 + inTime.tv_nsec);
  };
  const std::string stamp = std::to_string(st.st_size) + " " + nanoseconds(st.st_mtim) + " " +
                            std::to_string(st.st_ino) + " " + nanoseconds(st.st_ctim) + " " + hex;
  // This test's own process is the host that runs; its start is field 22 of
  // its /proc stat.
  const std::string self = ReadFile("/proc/self/stat");
  std::istringstream fields(self.substr(self.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  const std::string live = std::to_string(::getpid()) + " " + field;
  for (const auto& [host, failed] : {std::make_pair(live, false), std::make_pair(std::string("0 0"), true)}) {
    SCOPED_TRACE(host);
    fs::remove(mCache);
    WriteFile(mCache + ".probing", "B " + host + " " + stamp + "\n");
    const HostRun run = Host({"--in-process-scan", "list"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("FAILED (ended the host: the host ended while probing it)") != std::string::npos, failed)
        << run.out;
    EXPECT_EQ(run.out.find("Keelson Exchange") != std::string::npos, !failed) << run.out;
  }
}
#endif

// Noise on the scanner's output, and a library that faults when unloaded,
// are no failures: both are listed as working converters, and a conversion
// through the others still works.
TEST_F(PluginScanner, PluginsThatPrintOrFaultAtUnloadAreListedAsWorking) {
  AddHealthyPlugins();
  AddPlugin(HOSTILE_GARBAGE_PATH, Lib("garbage"));
  AddPlugin(HOSTILE_DTOR_FAULT_PATH, Lib("unload-fault"));
  const HostRun list = Host({"list", "--json"});
  ExpectHealthyListed(list);
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(Count(list.out, "\"displayName\":\"Hostile\""), 2u) << list.out;
  EXPECT_EQ(Count(list.out, "\"state\":\"converter\""), 4u) << list.out;
}

// With no scanner, a host that cannot start processes probes in its own
// process: the plug-in that ends it is marked in the journal, and the next
// start records it as failed without loading it.
TEST_F(PluginScanner, InProcessModeRemembersThePluginThatEndedTheHost) {
  std::vector<HostileCase> cases{{HOSTILE_ABORT_PATH, "abort", {}}, {HOSTILE_QUICK_EXIT0_PATH, "quick-exit0", {}}};
#if !defined(_WIN32)
  // A fault in the library's constructor, where no guard can be: the
  // loader runs it (on Windows the loader refuses such a library instead).
  cases.push_back({HOSTILE_CTOR_FAULT_PATH, "ctor-fault", {}});
#endif
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    AddHealthyPlugins();
    const std::string file = Lib(c.name);
    AddPlugin(c.library, file);

    const HostRun first = HostThatMayDie({"--in-process-scan", "list"});
    EXPECT_EQ(first.out.find("Envelope"), std::string::npos) << "the listing of a host that ended: " << first.out;
    const size_t firstLoads = LoadCount();

    const HostRun second = Host({"--in-process-scan", "list"});
    ExpectHealthyListed(second);
    EXPECT_NE(second.out.find(file + "  FAILED (ended the host: the host ended while probing it)"), std::string::npos)
        << second.out;
    // The envelope, which the first run never reached, is loaded; the
    // plug-in that ended the host is not.
    const size_t secondLoads = LoadCount();
    EXPECT_EQ(secondLoads, firstLoads + 1) << "the plug-in that ended the host was loaded again";

    const HostRun third = Host({"--in-process-scan", "list", "--json"});
    ExpectHealthyListed(third);
    EXPECT_EQ(LoadCount(), secondLoads);
    EXPECT_NE(third.out.find("the host ended while probing it"), std::string::npos) << third.out;
  }
}

TEST_F(PluginScanner, InProcessModeContainsExceptionsPerPlugin) {
  AddHealthyPlugins();
  AddPlugin(THROWING_PLUGIN_PATH, Lib("throws"));
  AddPlugin(THROWING_OTHER_PLUGIN_PATH, Lib("throws-other"));
  const HostRun list = Host({"--in-process-scan", "list"});
  ExpectHealthyListed(list);
  EXPECT_EQ(Count(list.out, "FAILED (threw: threw an exception in selector 0)"), 2u) << list.out;
}

// Scanners side by side give the listing and the cache one scanner gives,
// byte for byte; --rescan probes the failed plug-ins again.
TEST_F(PluginScanner, ResultDoesNotDependOnTheNumberOfScanners) {
  for (int i = 0; i < 6; ++i) AddPlugin(ENV_PLUGIN_PATH, Lib("envelope-" + std::to_string(i)));
  AddPlugin(EXCHANGE_PATH, Lib("exchange"));
  AddPlugin(HOSTILE_ABORT_PATH, Lib("envelope-2-abort"));
  AddPlugin(HOSTILE_EXIT3_PATH, Lib("envelope-4-exit3"));
  AddPlugin(THROWING_PLUGIN_PATH, Lib("a-throws"));

  const HostRun one = Host({"--scanners", "1", "list", "--json"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const std::string oneCache = ReadFile(mCache);
  ASSERT_FALSE(oneCache.empty());
  for (const char* scanners : {"3", "4"}) {
    fs::remove(mCache);
    const HostRun many = Host({"--scanners", scanners, "list", "--json"});
    EXPECT_EQ(many.out, one.out) << scanners << " scanners";
    EXPECT_EQ(many.err, one.err);
    EXPECT_TRUE(ReadFile(mCache) == oneCache) << scanners << " scanners wrote another cache";
  }

  // Asked to, the host probes every failed plug-in again (and only those).
  const size_t loads = LoadCount();
  const HostRun rescan = Host({"list", "--rescan"});
  ASSERT_EQ(rescan.exitCode, 0) << rescan.err;
  EXPECT_EQ(LoadCount(), loads + 2) << "the two hostile C plug-ins are loaded again, nothing else";
  EXPECT_EQ(Count(rescan.err, " failed: "), 3u) << rescan.err;
}

// A scanner that breaks the channel's rules fails the plug-in it was asked
// about, never the host, the cache or another plug-in; a scanner that does
// not work at all fails nothing: the host probes in its own process instead,
// and says so once.
TEST_F(PluginScanner, HostSurvivesAScannerThatLies) {
  struct Lie {
    const char* name;
    const char* reason;
    bool remembered;
  };
  const Lie lies[] = {
      {"truncated", "ended its scanner: exited with status 0", true},
      {"oversized", "bad scanner answer: the scanner sent a malformed answer (frame length", true},
      {"mislabelled", "bad scanner answer: the scanner answered for another plug-in", true},
      {"stale", "bad scanner answer: the scanner answered for another plug-in", true},
      {"bad-state", "bad scanner answer: the scanner sent a malformed answer (unknown state 42)", true},
      {"short-field", "bad scanner answer: the scanner sent a malformed answer (message cut short)", true},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    TearDown();
    SetUp();
    AddHealthyPlugins();
    const HostRun lying =
        Host({"list"}, {{"KEELSON_PLUGIN_SCANNER", LYING_SCANNER_PATH}, {"KEELSON_TEST_LIE", lie.name}});
    EXPECT_EQ(lying.signal, 0) << lying.err;
    EXPECT_EQ(lying.exitCode, 0) << lying.err;
    EXPECT_EQ(Count(lying.out, "FAILED"), 2u) << lying.out;
    EXPECT_NE(lying.out.find(lie.reason), std::string::npos) << lying.out << lying.err;

    // The cache it left is sound. A lie is the plug-in's failure as far as
    // the host can tell, and is remembered; a scanner that never worked is
    // the host's, and is not. A rescan with the real scanner finds both
    // converters.
    const HostRun again = Host({"list"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(Count(again.out, "(remembered; list --rescan probes it again)"), lie.remembered ? 2u : 0u) << again.out;
    const HostRun honest = Host({"list", "--rescan"});
    ExpectHealthyListed(honest);
    EXPECT_EQ(honest.out.find("FAILED"), std::string::npos) << honest.out;
  }
  // A scanner of another protocol version, or none at all: both converters
  // listed, probed in the host, one warning.
  for (const std::pair<const char*, const char*>& broken :
       {std::make_pair(LYING_SCANNER_PATH, "speaks protocol version"),
        std::make_pair("/nonexistent/keelson-plugin-scanner", "cannot start the plug-in scanner")}) {
    SCOPED_TRACE(broken.second);
    TearDown();
    SetUp();
    AddHealthyPlugins();
    const HostRun fallback =
        Host({"list"}, {{"KEELSON_PLUGIN_SCANNER", broken.first}, {"KEELSON_TEST_LIE", "old-version"}});
    ExpectHealthyListed(fallback);
    EXPECT_EQ(fallback.out.find("FAILED"), std::string::npos) << fallback.out;
    EXPECT_EQ(Count(fallback.err, "probing new plug-ins in this process instead"), 1u) << fallback.err;
    EXPECT_NE(fallback.err.find(broken.second), std::string::npos) << fallback.err;
  }
}

}  // namespace
