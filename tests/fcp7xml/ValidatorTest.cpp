// keelson-validate on the Final Cut Pro 7 XML plug-in with the samples:
// every check of the plug-in protocol passes.
#include <string>

#include "FcpHost.h"

namespace {

using ValidatorOnFcp = FcpHost;

TEST_F(ValidatorOnFcp, PassesEveryCheck) {
  const HostRun run =
      RunProgram(KEELSON_VALIDATE_PATH, {FCP7XML_PATH, "--sample", Sample("otio__hiero_xml_export.xml"), "--sample",
                                         Sample("ccnmtl__final_cut_pro.xml"), "--sample",
                                         Sample("xmeml__DNPR63700211_Bare_musikk-timeline.xml"), "--json"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << run.out << run.err;
  ASSERT_TRUE(report["checks"].is_array());
  EXPECT_GE(report["checks"].size(), 9u);
  for (const nlohmann::json& check : report["checks"]) {
    EXPECT_TRUE(check["result"] == "pass" || (check["check"] == "cancel" && check["result"] == "skip")) << check.dump();
  }
}

}  // namespace
