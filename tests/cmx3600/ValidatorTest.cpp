// keelson-validate on the CMX 3600 plug-in with the sample lists: every
// check of the plug-in protocol passes.
#include <string>

#include "CmxHost.h"

namespace {

using ValidatorOnCmx = CmxHost;

TEST_F(ValidatorOnCmx, PassesEveryCheck) {
  const HostRun run = RunProgram(KEELSON_VALIDATE_PATH,
                                 {CMX3600_PATH, "--sample", Sample("dissolve_test.edl"), "--sample",
                                  Sample("speed_effects_small.edl"), "--sample", Sample("multi_audio.edl"), "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.out << run.err;
  ASSERT_TRUE(report["checks"].is_array());
  EXPECT_GE(report["checks"].size(), 9u);
  for (const nlohmann::json& check : report["checks"]) {
    EXPECT_EQ(check["result"], "pass") << check.dump();
  }
}

}  // namespace
