// keelson-host with a C++ plug-in that lets an exception out of its entry
// point: a conversion that throws fails as the plug-in's failure (exit 1,
// "the plug-in threw an exception"), and an exception from the selector the
// module sends as it goes away stays inside the module: the listing and the
// converted data are out in full.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "HostProcess.h"

namespace fs = std::filesystem;

namespace {

class ThrowingPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    mRoot = MakeTestFolder("keelson-throw-");
    ASSERT_FALSE(mRoot.empty());
    mPlugins = mRoot + "/plugins";
    fs::create_directories(mPlugins);
#if defined(_WIN32)
    fs::copy_file(THROW_PLUGIN_PATH, mPlugins + "/thrower.dll");
#else
    fs::copy_file(THROW_PLUGIN_PATH, mPlugins + "/thrower.so");
#endif
    WriteFile(mRoot + "/project.throwp", "foreign");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(mRoot, ec);
  }

  HostRun Host(std::vector<std::string> inArgs, const std::string& inSelector, const std::string& inKind = "std") {
    std::vector<std::string> args{"--plugins", mPlugins, "--no-cache"};
    args.insert(args.end(), inArgs.begin(), inArgs.end());
    HostRun run = RunHost(args, {{"KEELSON_TEST_THROW_SELECTOR", inSelector}, {"KEELSON_TEST_THROW_KIND", inKind}});
    EXPECT_EQ(run.signal, 0) << "keelson-host died by a signal; stderr: " << run.err;
    return run;
  }

  std::string mRoot, mPlugins;
};

TEST_F(ThrowingPlugin, ExceptionFromAConversionIsThePlugInsFailure) {
  struct Case {
    const char* name;
    bool open;
    const char* selector;
    const char* kind;
    const char* text;  // what stderr must hold
  };
  const Case cases[] = {
      {"std::exception from the open", true, "2", "std",
       "open failed: the plug-in threw an exception: thrown from selector 2"},
      {"an int from the open", true, "2", "int", "open failed: the plug-in threw an exception"},
      {"std::exception from the save", false, "4", "std",
       "save failed: the plug-in threw an exception: thrown from selector 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = mRoot + "/out.bin";
    std::error_code ec;
    fs::remove(output, ec);
    const HostRun run = c.open ? Host({"open", mRoot + "/project.throwp", "-o", output}, c.selector, c.kind)
                               : Host({"save", mRoot + "/project.throwp", output + ".throwp"}, c.selector, c.kind);
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.text)) << run.err;
    EXPECT_FALSE(FileExists(output)) << "nothing is written after a failure";
  }
}

TEST_F(ThrowingPlugin, ExceptionFromTheShutdownSelectorLosesNothing) {
  const HostRun list = Host({"list"}, "7");
  EXPECT_EQ(0, list.exitCode) << list.err;
  EXPECT_NE(std::string::npos, list.out.find("Thrower")) << list.out;

  const std::string output = mRoot + "/out.bin";
  const HostRun open = Host({"open", mRoot + "/project.throwp", "-o", output}, "7", "int");
  EXPECT_EQ(0, open.exitCode) << open.err;
  EXPECT_EQ("thrown\n", ReadFile(output));
}

}  // namespace
