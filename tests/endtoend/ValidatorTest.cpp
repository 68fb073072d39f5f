// keelson-validate run as a plug-in author runs it: on the example plug-in,
// and on copies of a sound converter with one defect planted in each.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostProcess.h"
#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FaultSignals.h"

extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

class Validator : public ::testing::Test {
 protected:
  void SetUp() override {
    mRoot = MakeTestFolder("keelson-validate-");
    ASSERT_FALSE(mRoot.empty());
    mSample = mRoot + "/sample.cfgp";
    WriteFile(mSample, std::string("CFGP\n") + std::string(3000, 'p'));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }

  // A copy of the configurable test converter with its configuration.
  std::string Converter(const std::string& inName, const std::string& inConfig) {
    const std::string path = mRoot + "/" + Lib(inName);
    fs::copy_file(CONFIG_PLUGIN_PATH, path, fs::copy_options::overwrite_existing);
    WriteFile(path + ".conf", inConfig);
    return path;
  }

  struct Report {
    int exitCode = -1;
    nlohmann::json json;
    std::map<std::string, nlohmann::json> checks;  // by name
    std::string err;
  };

  Report Validate(std::vector<std::string> inArguments,
                  std::vector<std::pair<std::string, std::string>> environment = {}) {
    inArguments.push_back("--json");
#if !defined(_WIN32)
    // A crashing check's process must end by its signal, not by a
    // sanitizer's report.
    if (keelson_test::kSanitizerHandlesSignals) environment.emplace_back("ASAN_OPTIONS", "handle_segv=0");
#endif
    const HostRun run = RunProgram(KEELSON_VALIDATE_PATH, inArguments, environment);
    Report report;
    report.exitCode = run.exitCode;
    report.err = run.err;
    report.json = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_TRUE(report.json.is_object()) << run.out << run.err;
    if (report.json.is_object())
      for (const auto& check : report.json["checks"]) report.checks[check["check"]] = check;
    return report;
  }

  std::string mRoot, mSample;
};

TEST_F(Validator, ExamplePluginPassesEveryCheck) {
  const Report report = Validate({EXCHANGE_PATH, "--sample", KEELSON_SAMPLES_DIR "/demo-project.kxp", "--host-sample",
                                  KEELSON_SAMPLES_DIR "/demo-project.txt"});
  EXPECT_EQ(report.exitCode, 0) << report.json.dump(2);
  EXPECT_EQ(report.json["format"], 1);
  EXPECT_EQ(report.json["passed"], true);
  ASSERT_EQ(report.checks.size(), 10u);
  for (const auto& [name, check] : report.checks) EXPECT_EQ(check["result"], "pass") << name << ": " << check.dump();
  EXPECT_NE(report.checks.at("roundtrip")["notes"].dump().find("byte-preserving"), std::string::npos);
}

TEST_F(Validator, EditDecisionListPluginPassesEveryCheck) {
  std::vector<std::string> args = {CMX3600_PATH, "--host-sample", KEELSON_SAMPLES_DIR "/edl/simple_cut.otio"};
  for (const char* list : {"cdl.edl", "dissolve_test.edl", "gap_test.edl", "multi_audio.edl", "screening_example.edl"})
    args.insert(args.end(), {"--sample", std::string(KEELSON_SAMPLES_DIR "/edl/") + list});
  const Report report = Validate(args);
  EXPECT_EQ(report.exitCode, 0) << report.json.dump(2);
  for (const auto& [name, check] : report.checks) EXPECT_EQ(check["result"], "pass") << name << ": " << check.dump();
}

// Each planted defect fails the check that is about it, and the info
// record of a converter whose defect is elsewhere still passes.
TEST_F(Validator, EachPlantedDefectIsCaughtByItsCheck) {
  struct Case {
    const char* defect;
    const char* check;
    const char* reason;
    std::vector<std::string> only;  // checks to run (all when empty)
    const char* config = "";        // more configuration lines
  };
  const std::vector<Case> cases = {
    {"unterminated-name", "info", "openDisplayName is not terminated", {}},
    {"filter-mismatch", "info", "lists *.other but the extensions are *.cfgp", {}},
    {"piece-1025", "open", "a piece of 1025 bytes", {}},
    {"no-data", "open", "success but delivered no data", {}},
    {"leak-block", "ownership", "1 memory-library block(s) of its own undisposed", {}},
#if defined(_WIN32)
    {"crash-open", "open", "crashed: access violation", {}},
#else
    {"crash-open", "open", "crashed: SIGSEGV", {}},
#endif
    {"hang-open", "open", "hung: no answer within 2 s", {"info", "open"}},
    {"accept-missing", "errors", "reported success for a missing file (and delivered no data)", {}},
    // Reads odd bytes as a lenient format does, but delivers nothing.
    {"no-data",
     "errors",
     "reported success for a broken file (and delivered no data)",
     {"info", "errors"},
     "lenient=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    std::vector<std::string> args = {Converter(c.defect, std::string("defect=") + c.defect + "\n" + c.config),
                                     "--sample", mSample, "--timeout", "2"};
    for (const std::string& check : c.only) args.insert(args.end(), {"--check", check});
    const Report report = Validate(args);
    EXPECT_EQ(report.exitCode, 1);
    EXPECT_EQ(report.json["passed"], false);
    ASSERT_TRUE(report.checks.count(c.check));
    const nlohmann::json& check = report.checks.at(c.check);
    EXPECT_EQ(check["result"], "fail") << check.dump();
    EXPECT_NE(check["reason"].get<std::string>().find(c.reason), std::string::npos) << check.dump();
    if (std::string(c.check) != "info") {
      EXPECT_EQ(report.checks.at("info")["result"], "pass");
    }
  }
}

// What an open leaves changed of the process: a failure where the host and
// every other plug-in would go on in the changed state, a warning where a
// runtime keeps its own by design, a failure when a thread it left faults
// after the call returned.
TEST_F(Validator, HygieneSeesWhatAnOpenLeavesChangedOfTheProcess) {
  struct Case {
    const char* defect;
    const char* result;
    const char* reason;  // a part of it
  };
  const std::vector<Case> cases = {
    {"chdir", "fail", "opening sample.cfgp changed the working folder from "},
    {"stdout", "fail", "opening sample.cfgp changed standard output from "},
    {"thread-left", "warn", "opening sample.cfgp left 1 thread(s) running"},
#if defined(_WIN32)
    {"thread-fault-after", "fail", "after its calls had returned: crashed: access violation"},
#else
    {"thread-fault-after", "fail", "after its calls had returned: crashed: SIGSEGV"},
    {"umask0", "fail", "changed the umask from "},
    {"locale", "fail", "changed the C locale from C to "},
    {"fsize-limit", "fail", "changed the file-size limit (RLIMIT_FSIZE) from "},
    {"alarm", "fail", "changed the real-time interval timer (SIGALRM) from off to running"},
    {"signal-handler", "warn", "opening sample.cfgp installed a handler for SIGUSR1"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    const Report report = Validate({Converter(c.defect, std::string("misbehave=") + c.defect + "\nsave=0\n"),
                                    "--sample", mSample, "--check", "hygiene"});
    ASSERT_TRUE(report.checks.count("hygiene"));
    const nlohmann::json& check = report.checks.at("hygiene");
    EXPECT_EQ(check["result"], c.result) << check.dump();
    EXPECT_NE(check["reason"].get<std::string>().find(c.reason), std::string::npos) << check.dump();
    EXPECT_EQ(report.exitCode, std::string(c.result) == "fail" ? 1 : 0);
  }
}

#if !defined(_WIN32)
// keelson-validate with its standard output and error on one pipe, read to
// its end as `keelson-validate ... | cat` reads it.
std::string ValidateThroughPipe(const std::vector<std::string>& inArguments) {
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  std::vector<std::string> words = {KEELSON_VALIDATE_PATH};
  words.insert(words.end(), inArguments.begin(), inArguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) != 0;)
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  return out;
}

// A helper the plug-in starts in a session of its own, which keeps the
// standard streams it was given, cannot hold the validator's: each check's
// child has pipes of its own, which the validator lets go when the child
// ends. (Otherwise a reader of the validator's output would wait for the
// helper.)
TEST_F(Validator, AHelperThePluginLeavesRunningDoesNotHoldTheValidatorsOutput) {
  const std::string plugin = Converter("helper", "misbehave=detached-helper\nsave=0\n");
  const std::string out = ValidateThroughPipe({plugin, "--sample", mSample, "--check", "open"});
  // The helper ends only once released: the output ended before it.
  EXPECT_FALSE(FileExists(plugin + ".ended"));
  EXPECT_NE(out.find("open       pass"), std::string::npos) << out;
  // Released, the helpers end before the folder they watch goes.
  WriteFile(plugin + ".release", "");
  for (int i = 0; i < 3000 && !FileExists(plugin + ".ended"); ++i) usleep(10000);
}
#endif

TEST_F(Validator, SoundConverterPassesAndSkipsWhatItLacks) {
  const Report report = Validate({Converter("sound", "name=Sound\n"), "--sample", mSample});
  EXPECT_EQ(report.exitCode, 0) << report.json.dump(2);
  EXPECT_EQ(report.checks.at("cancel")["result"], "skip");  // no setup step
  for (const char* check : {"info", "open", "save", "roundtrip", "errors", "ownership", "threads", "buffer", "hygiene"})
    EXPECT_EQ(report.checks.at(check)["result"], "pass") << check << ": " << report.checks.at(check).dump();

  // Without a sample there is nothing to open: skipped, not passed.
  const Report bare = Validate({Converter("sound", "name=Sound\n")});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_EQ(bare.checks.at("open")["result"], "skip");
}

// A format that reads any bytes (plain text, CSV) may open the broken
// input: a warning, which leaves the exit code 0 and shows in the table.
TEST_F(Validator, OpeningTheBrokenInputIsAWarningNotAFailure) {
  const std::string lenient = Converter("lenient", "lenient=1\n");
  const Report report = Validate({lenient, "--sample", mSample});
  EXPECT_EQ(report.exitCode, 0) << report.json.dump(2);
  EXPECT_EQ(report.json["passed"], true);
  const nlohmann::json& errors = report.checks.at("errors");
  EXPECT_EQ(errors["result"], "warn") << errors.dump();
  EXPECT_NE(errors["reason"].get<std::string>().find("opened a broken file of odd bytes and delivered"),
            std::string::npos)
      << errors.dump();

  const HostRun table = RunProgram(KEELSON_VALIDATE_PATH, {lenient, "--sample", mSample, "--check", "errors"});
  EXPECT_EQ(table.exitCode, 0);
  EXPECT_NE(table.out.find("errors     warn   opened a broken file"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("\npassed, 1 warning"), std::string::npos) << table.out;
}

// A library without the C entry point is named in the host's words, with
// the same advice when its entry point has a C++ name.
TEST_F(Validator, LibraryWithoutTheEntryPointIsNamedAsTheHostNamesIt) {
  struct Case {
    const char* plugin;
    const char* reason;  // a part of it
  };
  const std::vector<Case> cases = {
    {NOENTRY_PLUGIN_PATH, "exports no xProjectConverterEntry"},
    {MANGLED_PLUGIN_PATH, "exports _Z22xProjectConverterEntryiPv, not xProjectConverterEntry"},
#if defined(_WIN32)
    {MANGLED_HIDDEN_PLUGIN_PATH, "exports _Z22xProjectConverterEntryiPv, not xProjectConverterEntry"},
#else
    {MANGLED_HIDDEN_PLUGIN_PATH, "it holds _Z22xProjectConverterEntryiPv, a C++ name it does not export"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    const Report report = Validate({c.plugin, "--check", "info", "--check", "open"});
    EXPECT_EQ(report.exitCode, 1);
    ASSERT_TRUE(report.checks.count("info"));
    const std::string reason = report.checks.at("info")["reason"];
    EXPECT_EQ(report.checks.at("info")["result"], "fail");
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(reason.find("xProjectConverterEntry") == reason.rfind("xProjectConverterEntry"),
              std::string(c.plugin) == NOENTRY_PLUGIN_PATH)
        << "advice for a C++ name, and only for one: " << reason;
    EXPECT_EQ(report.checks.at("open")["result"], "skip");
  }
}

// An exception out of the entry point fails the check in the host's words,
// wherever it is thrown (on the check's thread or another); the process
// does not end by it.
TEST_F(Validator, ExceptionFromThePluginIsReportedAsTheHostReportsIt) {
  struct Case {
    const char* selector;
    const char* kind;
    const char* check;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"0", "std", "info", "the plug-in threw an exception: thrown from selector 0"},
      {"2", "std", "open", "the plug-in threw an exception: thrown from selector 2"},
      {"2", "int", "open", "the plug-in threw an exception"},
      {"2", "std", "threads", "the plug-in threw an exception: thrown from selector 2"},
      {"4", "std", "save", "the plug-in threw an exception: thrown from selector 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.check) + " " + c.selector + " " + c.kind);
    const Report report =
        Validate({THROW_PLUGIN_PATH, "--sample", mSample, "--host-sample", mSample, "--check", c.check},
                 {{"KEELSON_TEST_THROW_SELECTOR", c.selector}, {"KEELSON_TEST_THROW_KIND", c.kind}});
    EXPECT_EQ(report.exitCode, 1);
    ASSERT_TRUE(report.checks.count(c.check));
    const nlohmann::json& check = report.checks.at(c.check);
    EXPECT_EQ(check["result"], "fail");
    EXPECT_EQ(check["reason"], c.reason) << check.dump();
    EXPECT_NE(check["notes"].dump().find(std::string("(selector ") + c.selector + ")"), std::string::npos)
        << check.dump();
    EXPECT_EQ(report.err.find("terminate called"), std::string::npos) << report.err;
  }
  // Only the info check reports a throwing capability query; the others
  // cannot start without its answer.
  const Report info =
      Validate({THROW_PLUGIN_PATH, "--sample", mSample, "--check", "open"}, {{"KEELSON_TEST_THROW_SELECTOR", "0"}});
  EXPECT_EQ(info.checks.at("open")["result"], "skip") << info.json.dump();
}

TEST_F(Validator, UsageAndUnreadableFilesExitTwoWithTheCause) {
  const HostRun missing = RunProgram(KEELSON_VALIDATE_PATH, {mRoot + "/" + Lib("missing")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
  const HostRun folder = RunProgram(KEELSON_VALIDATE_PATH, {CONFIG_PLUGIN_PATH, "--sample", mRoot});
  EXPECT_EQ(folder.exitCode, 2);
  EXPECT_NE(folder.err.find("is a folder"), std::string::npos) << folder.err;
  EXPECT_EQ(RunProgram(KEELSON_VALIDATE_PATH, {}).exitCode, 2);
  EXPECT_EQ(RunProgram(KEELSON_VALIDATE_PATH, {"--help"}).exitCode, 0);
}

}  // namespace
