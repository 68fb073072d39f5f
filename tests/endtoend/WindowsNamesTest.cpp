// keelson-host refuses output names that Windows takes for a device or for
// another file, before any plug-in runs, and writes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostProcess.h"

namespace {

#if defined(_WIN32)

namespace fs = std::filesystem;

TEST(WindowsNames, OutputsNamedLikeDevicesOrWithTrailingDotsAreRefused) {
  const std::string root = MakeTestFolder("keelson-names-");
  ASSERT_FALSE(root.empty());
  const std::string plugins = root + "/plugins";
  fs::create_directories(plugins);
  fs::copy_file(EXCHANGE_PATH, plugins + "/exchange.dll");
  const std::string source = root + "/source.txt";
  std::ofstream(source, std::ios::binary) << "host project";
  const std::string package = root + "/package.kxp";
  ASSERT_EQ(RunHost({"--plugins", plugins, "--no-cache", "save", source, package}).exitCode, 0);

  const struct {
    const char* name;
    bool save;  // save to it; otherwise open into it
    const char* expected;
  } cases[] = {
      {"CON", false, "reserved device name"},          {"NUL.kxp", true, "reserved device name"},
      {"aux.kxp", true, "reserved device name"},       {"COM1.txt", false, "reserved device name"},
      {"out1.kxp.", true, "ends in a dot or a space"}, {"out1.txt ", false, "ends in a dot or a space"},
  };
  for (const auto& c : cases) {
    const std::string target = root + "/" + c.name;
    const HostRun run = c.save ? RunHost({"--plugins", plugins, "--no-cache", "save", source, target})
                               : RunHost({"--plugins", plugins, "--no-cache", "open", package, "-o", target});
    EXPECT_EQ(run.exitCode, 2) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.name << ": " << run.err;
  }
  EXPECT_FALSE(fs::exists(root + "/out1.kxp"));
  EXPECT_FALSE(fs::exists(root + "/out1.txt"));
  std::error_code ec;
  fs::remove_all(root, ec);
}

#endif

}  // namespace
