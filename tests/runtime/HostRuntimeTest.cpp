/*
 * Checks a refhost::Host from the outside: where it looks for plug-ins, what a scan reports for a
 * file, how the scan cache is used, in which order things start and stop, and whether the table of
 * plug-in states is complete. A scanning test copies built plug-ins into a folder of its own,
 * fills HostOptions, constructs a Host, calls Initialize and then Scan, and compares the
 * ScanFindings. Environment variables, the event list and the registration fault belong to the
 * whole process, so a test that sets a variable or the fault also puts it back. The two table
 * tests need no Host.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "HostTestFolder.h"
#include "Norvo.h"
#include "ScopedEnvironment.h"
#include "refhost/Host.h"
#include "refhost/TestHooks.h"

namespace {

namespace fs = std::filesystem;
using refhost::PluginState;

#if defined(_WIN32)
// A Windows path has a colon after its drive letter, so a list of folders is split at semicolons
// there.
const char kSeparator = ';';
const char* const kUserDataVariable = "LOCALAPPDATA";
#else
const char kSeparator = ':';
const char* const kUserDataVariable = "XDG_DATA_HOME";
#endif

class HostRuntime : public HostTestFolder {
 protected:
  HostRuntime() : HostTestFolder("keelson-runtime-") {}

  std::string Path(const std::string& inName) const { return (mRoot / inName).u8string(); }
  std::string Plugins() const { return Path("plugins"); }
  // inName carries the library suffix already. The plugins folder has to exist, since copy_file
  // makes none, and a name can be used once per test, since copy_file without an overwrite option
  // throws when the target is there.
  void AddPlugin(const char* inBuilt, const std::string& inName) {
    fs::copy_file(fs::u8path(inBuilt), mRoot / "plugins" / inName);
  }
  void Write(const std::string& inName, const std::string& inBytes) {
    std::ofstream out(mRoot / inName, std::ios::binary);
    out << inBytes;
  }
};

TEST_F(HostRuntime, SearchPathPutsTheEnvironmentInFrontOfTheDefaults) {
  ScopedEnvironment data(kUserDataVariable, Path("data").c_str());
  const std::string user = (mRoot / "data" / "keelson" / "plugins").u8string();
  EXPECT_EQ(refhost::UserPluginFolder(), user);
  // The system folder is found from the host library's own place, the
  // bundled one from the program's.
  const std::string system = refhost::SystemPluginFolder();
  // Where the system and bundled folders lie depends on where the build put the library and the
  // program, so just the last parts of their paths are compared.
  EXPECT_EQ(fs::u8path(system).filename(), "plugins");
  EXPECT_EQ(fs::u8path(system).parent_path().filename(), "keelson");
  EXPECT_EQ(fs::u8path(refhost::BundledPluginFolder()).filename(), "plugins");
  // No local folders for a tree that does not lie under a usr folder, as the
  // build tree does not.
  EXPECT_EQ(refhost::LocalPluginFolders(), std::vector<std::string>{});
  const std::vector<std::string> defaults = {user, system, refhost::BundledPluginFolder()};

  const std::string a = Path("a"), b = Path("b");
  const std::string sep(1, kSeparator);
  // The member set tells an unset variable from one set to nothing; both must leave just the
  // defaults. In the last row the value is, with a colon as separator, ":a::b:" with a and b as
  // full paths. It splits into five entries, three of them empty, and a and b must remain.
  const struct {
    const char* name;
    bool set;
    std::string value;
    std::vector<std::string> front;
  } cases[] = {
      {"unset", false, "", {}},
      {"empty", true, "", {}},
      {"one", true, a, {a}},
      {"two with empty entries", true, sep + a + sep + sep + b + sep, {a, b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment path("KEELSON_PLUGIN_PATH", c.set ? c.value.c_str() : nullptr);
    std::vector<std::string> expected = c.front;
    expected.insert(expected.end(), defaults.begin(), defaults.end());
    EXPECT_EQ(refhost::PluginSearchPath(), expected);
  }
}

// An XDG variable counts only when it names an absolute folder; anything
// else falls back to the home folder, as if it were unset.
TEST_F(HostRuntime, UserFolderAndCacheFallBackToTheHomeFolder) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows takes both from LOCALAPPDATA";
#else
  ScopedEnvironment home("HOME", Path("home").c_str());
  const std::string homeData = Path("home") + "/.local/share/keelson/plugins";
  const std::string homeCache = Path("home") + "/.cache/keelson/plugin-cache";
  const struct {
    const char* name;
    const char* value;  // nullptr: unset
    std::string plugins;
    std::string cache;
  } cases[] = {
      {"unset", nullptr, homeData, homeCache},
      {"empty", "", homeData, homeCache},
      {"dot", ".", homeData, homeCache},
      {"relative", "xdg/base", homeData, homeCache},
      {"relative with dot", "./xdg", homeData, homeCache},
      {"absolute", "/xdg/base", "/xdg/base/keelson/plugins", "/xdg/base/keelson/plugin-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment data("XDG_DATA_HOME", c.value);
    ScopedEnvironment cache("XDG_CACHE_HOME", c.value);
    EXPECT_EQ(refhost::UserPluginFolder(), c.plugins);
    EXPECT_EQ(refhost::DefaultCacheFile(), c.cache);
    // The fallback carries into what a host actually searches.
    EXPECT_EQ(refhost::PluginSearchPath().front(), c.plugins);
  }
#endif
}

TEST_F(HostRuntime, FoldersAreScannedOnceAndMissingDefaultsArePassedOver) {
  AddPlugin(EXCHANGE_PATH, std::string("exchange") + kLibrarySuffix);
  {
    refhost::HostOptions options;
    // Three spellings of one folder: plain, with a slash at the end, and by way of "..". They must
    // come out as one entry in the plain form, or the same plug-in would be scanned three times.
    options.pluginFolders = {Plugins(), Plugins() + "/", Path("plugins/../plugins")};
    options.cache = refhost::CacheChoice::kNone;
    refhost::Host host(options);
    EXPECT_EQ(host.PluginFolders(), std::vector<std::string>{Plugins()});
  }
  // From the search path, a folder that does not exist is passed over; one
  // the application names is a finding.
  const std::string path = Path("missing") + kSeparator + Plugins();
  ScopedEnvironment env("KEELSON_PLUGIN_PATH", path.c_str());
  // The test does not create this data folder, so the user folder is a missing default as well,
  // and plug-ins installed for the real user stay out of the findings.
  ScopedEnvironment data(kUserDataVariable, Path("data").c_str());
  {
    refhost::HostOptions options;
    options.cache = refhost::CacheChoice::kNone;
    refhost::Host host(options);
    host.Initialize();
    refhost::ScanFindings found;
    std::string error;
    ASSERT_TRUE(host.Scan(found, error)) << error;
    // The number of findings is left open, because the system and bundled folders are searched too
    // and may hold plug-ins. The first one is known: the variable's folders come before those.
    ASSERT_FALSE(found.plugins.empty());
    EXPECT_EQ(found.plugins.front().path, (mRoot / "plugins" / (std::string("exchange") + kLibrarySuffix)).u8string());
    EXPECT_EQ(found.plugins.front().state, PluginState::kConverter);
  }
  {
    // A folder the application names that is missing is a finding of its
    // own; the others are scanned.
    refhost::HostOptions options;
    options.pluginFolders = {Path("missing"), Path("plugins")};
    options.cache = refhost::CacheChoice::kNone;
    refhost::Host host(options);
    host.Initialize();
    refhost::ScanFindings found;
    std::string error;
    EXPECT_TRUE(host.Scan(found, error)) << error;
    ASSERT_EQ(found.plugins.size(), 2u);
    EXPECT_EQ(found.plugins[0].path, Path("missing"));
    EXPECT_EQ(found.plugins[0].state, PluginState::kNoSuchFolder);
    EXPECT_EQ(found.plugins[1].state, PluginState::kConverter);
  }
}

// Every kind of file a plug-in folder holds, each with its state, its
// reason and its module; the second host answers from the cache.
TEST_F(HostRuntime, ScanReportsEveryFileWithItsStateAndReason) {
  // The letters a to f put the files in a known order, which the expected rows rely on when they
  // are compared by index. The file .hidden has no row: it must not be reported.
  AddPlugin(EXCHANGE_PATH, std::string("a-exchange") + kLibrarySuffix);
  AddPlugin(CRASH_PLUGIN_PATH, std::string("b-crasher") + kLibrarySuffix);
  AddPlugin(NOENTRY_PLUGIN_PATH, std::string("c-noentry") + kLibrarySuffix);
  AddPlugin(SCRIPTED_PLUGIN_PATH, std::string("d-scripted") + kLibrarySuffix);
  Write(std::string("plugins/e-broken") + kLibrarySuffix, "not a library at all");
  Write("plugins/f-notes.txt", "read me");
  Write("plugins/.hidden", "");

  // An empty reason matches any text, since find("") gives 0; the later check on f.reason.empty()
  // then demands that a converter has no reason and the others have one. The row for d-scripted
  // shows that state and module are separate: it is unusable, yet its finding carries a module.
  const struct {
    const char* name;
    PluginState state;
    const char* reason;  // a part of it
    bool module;
    bool listedByDefault;
  } expected[] = {
      {"a-exchange", PluginState::kConverter, "", true, true},
      {"b-crasher", PluginState::kCrashed, "crashed while asked what it can do", false, true},
      {"c-noentry", PluginState::kNotAConverter, "xProjectConverterEntry", false, false},
      {"d-scripted", PluginState::kUnusable, "neither open nor save", true, true},
      {"e-broken", PluginState::kCannotLoad, "", false, true},
      {"f-notes.txt", PluginState::kNotALibrary, "suffix", false, false},
  };

  // Both rounds use a new Host and the same cache file. The first finds no cache, probes the files
  // and leaves its results there; the second must report the same from it.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "cold" : "warm");
    refhost::HostOptions options;
    options.pluginFolders = {Plugins()};
    options.cache = refhost::CacheChoice::kFile;
    options.cacheFile = Path("cache/plugin-cache");
    refhost::Host host(options);
    host.Initialize();
    refhost::ScanFindings found;
    std::string error;
    ::testing::internal::CaptureStderr();
    const bool scanned = host.Scan(found, error);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(scanned) << error;
    EXPECT_TRUE(found.warnings.empty());
    // Findings are returned, not printed; the one line is the crash
    // report the host makes when the scanner says the probe crashed, as
    // an in-process probe's would be, and only when it was probed.
    const std::string crasher = (fs::u8path(Plugins()) / (std::string("b-crasher") + kLibrarySuffix)).u8string();
    EXPECT_EQ(printed, run == 0 ? "crash report: ProjectConverter plug-in in " + crasher + " crashed\n" : std::string())
        << printed;

    ASSERT_EQ(found.plugins.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
      const refhost::PluginFinding& f = found.plugins[i];
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(fs::u8path(f.path).stem().u8string() + (f.state == PluginState::kNotALibrary ? ".txt" : ""),
                expected[i].name);
      EXPECT_EQ(f.state, expected[i].state) << refhost::DescribePluginState(f.state).name << ": " << f.reason;
      EXPECT_NE(f.reason.find(expected[i].reason), std::string::npos) << f.reason;
      EXPECT_EQ(f.state == PluginState::kConverter, f.reason.empty()) << f.reason;
      EXPECT_EQ(static_cast<bool>(f.module), expected[i].module);
      EXPECT_EQ(refhost::DescribePluginState(f.state).listedByDefault, expected[i].listedByDefault);
      if (f.state != PluginState::kNotALibrary) {
        EXPECT_EQ(f.fromCache, run == 1);
      }
    }
    // A finding read from the cache still has to put its converter in the factory, so the
    // extension must be known after the warm round too.
    EXPECT_TRUE(host.Factory().IsSupportedFileExtension(refhost::FromUTF8("x.kxp")));
  }
}

TEST_F(HostRuntime, CacheProblemsAreWarningsOfTheScanNotOutput) {
  AddPlugin(EXCHANGE_PATH, std::string("exchange") + kLibrarySuffix);
  Write("plugin-cache", "KEELSON? this is no cache");
  refhost::HostOptions options;
  options.pluginFolders = {Plugins()};
  options.cache = refhost::CacheChoice::kFile;
  options.cacheFile = Path("plugin-cache");
  refhost::Host host(options);
  host.Initialize();
  refhost::ScanFindings found;
  std::string error;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(host.Scan(found, error)) << error;
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(found.warnings.size(), 1u);
  EXPECT_EQ(found.warnings[0].rfind("ignoring plug-in cache " + Path("plugin-cache"), 0), 0u) << found.warnings[0];
  // Scanning again reads the cache it rebuilt: no warning.
  EXPECT_TRUE(host.Scan(found, error)) << error;
  // The object found is the same as before, so an empty list also shows that a scan does not pile
  // its warnings on earlier ones.
  EXPECT_TRUE(found.warnings.empty());
}

std::vector<std::string> Without(const std::vector<std::string>& inEvents, const std::string& inPrefix) {
  std::vector<std::string> kept;
  for (const std::string& e : inEvents) {
    if (e.rfind(inPrefix, 0) != 0) kept.push_back(e);
  }
  return kept;
}

// The inner block ends before the events are read, because the host's destructor does the shutdown
// that the last checks look for. ThrowError events are filtered out, as they could otherwise stand
// first or last.
TEST_F(HostRuntime, StartsTheHostLibrariesFirstAndStopsThemLast) {
  {
    refhost::HostOptions options;
    options.cache = refhost::CacheChoice::kNone;
    options.headless = true;
    refhost::Host host(options);
    EXPECT_THROW(host.Factory(), std::logic_error);
    host.Initialize();
    host.Initialize();  // once is enough
    EXPECT_TRUE(host.IsInitialized());
    EXPECT_TRUE(Norvo::GetIsHeadless());
    host.Factory();
  }
  EXPECT_FALSE(Norvo::GetIsHeadless());
  const std::vector<std::string> events = Without(refhost::Events(), "ThrowError");
  // The host's importer comes up before the module registers anything and
  // goes down after the module withdrew its handler.
  const auto at = [&events](const std::string& inPrefix) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].rfind(inPrefix, 0) == 0) return i;
    }
    return events.size();
  };
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "Gantry::Initialize");
  EXPECT_LT(at("RegisterQuorClass"), at("RegisterProjectConverterFileFilterHandler null"));
  // The check before this one would also pass if the handler had not been withdrawn at all, since
  // at() then gives events.size(); this one rules that out.
  EXPECT_LT(at("RegisterProjectConverterFileFilterHandler null"), events.size());
  EXPECT_EQ(events.back(), "Gantry::Shutdown");
}

// Makes a registration inside Initialize throw. What had been started by then must be stopped
// again before the exception gets out, and the host must count as not initialized, so that
// Initialize can be called anew.
TEST_F(HostRuntime, AModuleThatFailsToStartLeavesTheHostLibrariesStopped) {
  refhost::SetRegistrationThrows("RegisterPluginModuleFactory");
  refhost::HostOptions options;
  options.cache = refhost::CacheChoice::kNone;
  refhost::Host host(options);
  EXPECT_THROW(host.Initialize(), std::runtime_error);
  EXPECT_FALSE(host.IsInitialized());
  EXPECT_EQ(refhost::Events().back(), "Gantry::Shutdown");

  // It can be started again once the fault is gone.
  refhost::SetRegistrationThrows("");
  host.Initialize();
  EXPECT_TRUE(host.IsInitialized());
  host.Shutdown();
  host.Shutdown();
  EXPECT_FALSE(host.IsInitialized());
}

TEST(PluginStateTable, EveryStateHasOneRowWithAName) {
  uint32_t count = 0;
  const refhost::PluginStateInfo* rows = refhost::PluginStateTable(count);
  ASSERT_GT(count, 0u);
  for (uint32_t i = 0; i < count; ++i) {
    // Addresses are compared, not contents: if a state had two rows, the lookup could return just
    // one of them and the check would fail for the other.
    EXPECT_EQ(&refhost::DescribePluginState(rows[i].state), &rows[i]);
    EXPECT_STRNE(rows[i].name, "");
    for (uint32_t j = 0; j < i; ++j) EXPECT_STRNE(rows[i].name, rows[j].name);
  }
  EXPECT_STREQ(refhost::DescribePluginState(PluginState(200)).name, "unknown");
}

// The README's table of states is this table: every state, in its order,
// each shown by the listing that shows it.
TEST(PluginStateTable, TheReadmeTableHasEveryStateInOrder) {
  std::ifstream readme(KEELSON_README, std::ios::binary);
  ASSERT_TRUE(readme) << KEELSON_README;
  std::vector<std::pair<std::string, std::string>> documented;  // state, shown by
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("| state | reason", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("| `", 0) != 0) break;
    // Cuts the first and the last column out of the row. For "| `a` | b | `list` |", 20 characters
    // long, nameEnd is 4, which gives "a"; the last "| `" is at 10, so 20 - 10 - 6 = 4 characters
    // from 13 on give "list". The 6 are the three characters before the word and the three that
    // close the row, so nothing may follow the last bar.
    const size_t nameEnd = line.find('`', 3);
    const size_t shownStart = line.rfind("| `");
    ASSERT_NE(nameEnd, std::string::npos) << line;
    documented.emplace_back(line.substr(3, nameEnd - 3), line.substr(shownStart + 3, line.size() - shownStart - 6));
  }
  uint32_t count = 0;
  const refhost::PluginStateInfo* rows = refhost::PluginStateTable(count);
  std::vector<std::pair<std::string, std::string>> declared;
  for (uint32_t i = 0; i < count; ++i)
    declared.emplace_back(rows[i].name, rows[i].listedByDefault ? "list" : "list --all");
  EXPECT_EQ(documented, declared);
}

}  // namespace
