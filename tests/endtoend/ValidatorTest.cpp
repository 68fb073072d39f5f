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
#include "FaultSignals.h"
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

  Report Validate(std::vector<std::string> inArguments) {
    inArguments.push_back("--json");
    std::vector<std::pair<std::string, std::string>> environment;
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
  ASSERT_EQ(report.checks.size(), 9u);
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defect);
    std::vector<std::string> args = {Converter(c.defect, std::string("defect=") + c.defect + "\n"), "--sample", mSample,
                                     "--timeout", "2"};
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

TEST_F(Validator, SoundConverterPassesAndSkipsWhatItLacks) {
  const Report report = Validate({Converter("sound", "name=Sound\n"), "--sample", mSample});
  EXPECT_EQ(report.exitCode, 0) << report.json.dump(2);
  EXPECT_EQ(report.checks.at("cancel")["result"], "skip");  // no setup step
  for (const char* check : {"info", "open", "save", "roundtrip", "errors", "ownership", "threads", "buffer"})
    EXPECT_EQ(report.checks.at(check)["result"], "pass") << check << ": " << report.checks.at(check).dump();

  // Without a sample there is nothing to open: skipped, not passed.
  const Report bare = Validate({Converter("sound", "name=Sound\n")});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_EQ(bare.checks.at("open")["result"], "skip");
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
