// Which paths Windows would take for a device or for another file, and that
// the exchange plug-in refuses to save to them.
#include "ProjectConverterFileNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Keelson/IProjectConverter.h"
#include "refhost/Host.h"
#include "refhost/TextConversion.h"

namespace {

std::string Problem(const std::string& inPath) {
  const velmar::utility::UTF16String wide = refhost::FromUTF8(inPath);
  const char* problem =
      ProjectConverterWindowsNameProblem(reinterpret_cast<const ProjectConverterChar16*>(wide.c_str()));
  return problem != nullptr ? problem : "";
}

TEST(WindowsNames, DeviceNamesAndTrailingDotsOrSpacesAreRefusedInEveryPart) {
  const char* const kDevice = "reserved device name";
  const char* const kTrailing = "ends in a dot or a space";
  const struct {
    const char* path;
    const char* problem;  // what the answer holds; "" for none
  } cases[] = {
      {"CON", kDevice},
      {"NUL.kxp", kDevice},
      {"aux.kxp", kDevice},
      {"COM1.txt", kDevice},
      {"lpt9", kDevice},
      {"COM\xC2\xB9.txt", kDevice},  // superscript one
      {"NUL .tar.gz", kDevice},      // spaces before the extension are dropped too
      {"conout$", kDevice},
      {"C:\\out\\nul.kxp", kDevice},
      {"out/CON/x.kxp", kDevice},
      {"out1.txt.", kTrailing},
      {"out1.txt ", kTrailing},
      {"C:\\folder.\\x.kxp", kTrailing},
      {"CONSOLE.txt", ""},
      {"COM10.txt", ""},
      {"NULL", ""},
      {"xaux.kxp", ""},
      {"C:\\a.b\\c.kxp", ""},
      {"..\\out.kxp", ""},
      {"./out.kxp", ""},
      {"\\\\server\\share\\out.kxp", ""},
      {"\\\\?\\C:\\out\\NUL.kxp", ""},  // taken as written
      {"\\\\.\\COM1", ""},              // a device, named as one
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string problem = Problem(c.path);
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.path;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.path << ": " << problem;
    }
  }
}

#if defined(_WIN32)

// The exchange plug-in itself, reached through the host runtime as any host
// reaches it: a host that does not check names first still gets no save to
// a device or to another name.
TEST(WindowsNames, TheExchangePluginRefusesToSaveThere) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("keelson-names-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(fs::create_directories(folder));
  const fs::path source = folder / "source.txt";
  std::ofstream(source, std::ios::binary) << "host project";

  refhost::HostOptions options;
  options.pluginFolders = {fs::u8path(EXCHANGE_PATH).parent_path().u8string()};
  options.cache = refhost::CacheChoice::kNone;
  options.headless = true;
  refhost::Host host(options);
  host.Initialize();
  refhost::ScanFindings findings;
  std::string error;
  ASSERT_TRUE(host.Scan(findings, error)) << error;
  std::vector<ML::IProjectConverterModuleRef> savers;
  host.Factory().GetConverterModules(ML::kCanSave, savers);
  ML::IProjectConverterModuleRef exchange;
  for (const ML::IProjectConverterModuleRef& module : savers)
    if (refhost::ToUTF8(module->GetSupportedExtensions(ML::kCanSave)).find("kxp") != std::string::npos)
      exchange = module;
  ASSERT_TRUE(exchange);

  for (const char* name : {"NUL.kxp", "aux.kxp", "out1.kxp."}) {
    ML::IProjectConverterRef converter = host.Factory().CreateProjectConverter(exchange);
    velmar::utility::UTF16String errorText;
    const int32_t status =
        converter->SaveProject(nullptr, refhost::FromUTF8((folder / name).u8string()),
                               refhost::FromUTF8(source.u8string()), errorText, velmar::utility::Guid(), true);
    EXPECT_LT(status, 0) << name;
    const std::string text = refhost::ToUTF8(errorText);
    EXPECT_TRUE(text.find("reserved device name") != std::string::npos ||
                text.find("ends in a dot or a space") != std::string::npos)
        << name << ": " << text;
  }
  // Nothing was written under the name Windows would have made of it.
  EXPECT_FALSE(fs::exists(folder / "out1.kxp"));
  std::error_code ec;
  fs::remove_all(folder, ec);
}

#endif

}  // namespace
