// keelson-host on Windows names: output names that Windows takes for a
// device or for another file are refused before any plug-in runs; device
// paths and the "\\?\" form are taken; a folder named twice is one folder;
// two libraries whose names differ only in case are two files; a replaced
// output keeps its attributes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "HostProcess.h"

#include <nlohmann/json.hpp>

#if defined(_WIN32)
#include <windows.h>
#endif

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

// A folder of its own with the example converter in it and a package it
// saved.
class WindowsPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    mRoot = MakeTestFolder("keelson-paths-");
    ASSERT_FALSE(mRoot.empty());
    mPlugins = mRoot + "/plugins";
    fs::create_directories(mPlugins);
    fs::copy_file(EXCHANGE_PATH, mPlugins + "/exchange.dll");
    mSource = mRoot + "/source.txt";
    std::ofstream(mSource, std::ios::binary) << "host project";
    mPackage = mRoot + "/package.kxp";
    ASSERT_EQ(RunHost({"--plugins", mPlugins, "--no-cache", "save", mSource, mPackage}).exitCode, 0);
    mOpened = RunHost({"--plugins", mPlugins, "--no-cache", "open", mPackage}).out;
    ASSERT_FALSE(mOpened.empty());
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(mRoot, ec))
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(mRoot, ec);
  }

  // The full path in Windows' own form, with backslashes.
  static std::string Native(const std::string& inPath) {
    return fs::absolute(fs::u8path(inPath)).make_preferred().u8string();
  }
  static DWORD Attributes(const std::string& inPath) { return ::GetFileAttributesW(fs::u8path(inPath).c_str()); }
  static void SetAttributes(const std::string& inPath, DWORD inAttributes) {
    ASSERT_TRUE(::SetFileAttributesW(fs::u8path(inPath).c_str(), inAttributes)) << inPath;
  }
  // How many converters a listing of these folders shows.
  static size_t Converters(const HostRun& inRun) {
    size_t count = 0;
    for (size_t at = 0; (at = inRun.out.find("\"state\":\"converter\"", at)) != std::string::npos; ++at) ++count;
    return count;
  }

  std::string mRoot, mPlugins, mSource, mPackage, mOpened;
};

TEST_F(WindowsPaths, DevicePathsAndTheExtendedFormAreTaken) {
  // The null device takes the project and keeps nothing.
  const HostRun null = RunHost({"--plugins", mPlugins, "--no-cache", "open", mPackage, "-o", "\\\\.\\NUL"});
  EXPECT_EQ(null.exitCode, 0) << null.err;

  // A pipe gets the bytes, written through; a test thread serves it.
  std::random_device random;
  const std::wstring pipeName = L"\\\\.\\pipe\\keelson-test-" + std::to_wstring(random());
  HANDLE pipe =
      ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::string received;
  std::thread reader([&] {
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) received.append(buffer, n);
  });
  const std::string pipePath = fs::path(pipeName).u8string();
  const HostRun piped = RunHost({"--plugins", mPlugins, "--no-cache", "open", mPackage, "-o", pipePath});
  if (piped.exitCode != 0) {
    // Nothing connected: the reader is let go.
    HANDLE client = ::CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) ::CloseHandle(client);
  }
  reader.join();
  ::CloseHandle(pipe);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(received, mOpened);

  // "\\?\" paths, for the plug-in folder and the output alike.
  const std::string extended = "\\\\?\\" + Native(mPlugins);
  const HostRun listed = RunHost({"--plugins", extended, "--no-cache", "list", "--json"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(Converters(listed), 1u) << listed.out;
  const std::string output = "\\\\?\\" + Native(mRoot) + "\\out.txt";
  const HostRun opened = RunHost({"--plugins", extended, "--no-cache", "open", mPackage, "-o", output});
  EXPECT_EQ(opened.exitCode, 0) << opened.err;
  EXPECT_EQ(ReadFile(mRoot + "/out.txt"), mOpened);
}

// Named by its case, by its 8.3 short name where the volume makes them, and
// in the "\\?\" form: one folder, scanned once.
TEST_F(WindowsPaths, AFolderNamedTwiceIsScannedOnce) {
  std::string upper = Native(mPlugins);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::vector<std::string> arguments = {"--plugins", mPlugins,    "--plugins",
                                        upper,       "--plugins", "\\\\?\\" + Native(mPlugins)};
  wchar_t shortName[MAX_PATH];
  const DWORD length = ::GetShortPathNameW(fs::u8path(Native(mPlugins)).c_str(), shortName, MAX_PATH);
  if (length > 0 && length < MAX_PATH) arguments.insert(arguments.end(), {"--plugins", fs::path(shortName).u8string()});
  arguments.insert(arguments.end(), {"--no-cache", "list", "--json"});
  const HostRun run = RunHost(arguments);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Converters(run), 1u) << run.out;
}

// A replaced output is what the old file was to the user: hidden stays
// hidden. A read-only one is refused and left as it was, as Windows itself
// refuses to replace it.
TEST_F(WindowsPaths, ReplacedOutputsKeepTheirAttributesAndReadOnlyOnesAreRefused) {
  const std::string opened = mRoot + "/opened.txt";
  const std::string saved = mRoot + "/saved.kxp";
  for (const std::string& path : {opened, saved}) {
    WriteFile(path, "old");
    SetAttributes(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  }
  HostRun run = RunHost({"--plugins", mPlugins, "--no-cache", "open", mPackage, "-o", opened});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(opened), mOpened);
  EXPECT_NE(Attributes(opened) & FILE_ATTRIBUTE_HIDDEN, 0u) << "open -o dropped the hidden attribute";
  run = RunHost({"--plugins", mPlugins, "--no-cache", "save", mSource, saved});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(saved), ReadFile(mPackage));
  EXPECT_NE(Attributes(saved) & FILE_ATTRIBUTE_HIDDEN, 0u) << "save dropped the hidden attribute";

  for (const std::string& path : {opened, saved}) {
    SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
    WriteFile(path, "old");
    SetAttributes(path, FILE_ATTRIBUTE_READONLY);
  }
  const HostRun refusedOpen = RunHost({"--plugins", mPlugins, "--no-cache", "open", mPackage, "-o", opened});
  const HostRun refusedSave = RunHost({"--plugins", mPlugins, "--no-cache", "save", mSource, saved});
  for (const HostRun* refused : {&refusedOpen, &refusedSave}) {
    EXPECT_NE(refused->exitCode, 0);
    EXPECT_NE(refused->err.find("it is read-only"), std::string::npos) << refused->err;
  }
  for (const std::string& path : {opened, saved}) {
    EXPECT_EQ(ReadFile(path), "old") << path;
    EXPECT_NE(Attributes(path) & FILE_ATTRIBUTE_READONLY, 0u) << path;
  }
}

// The path of inPath that names exactly that file, whatever the case of
// the files beside it: under Wine, its Unix path; elsewhere the path as it
// is (which a case-sensitive folder takes as exact).
std::wstring ExactName(const std::string& inPath) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  const fs::path path = fs::absolute(fs::u8path(inPath));
  if (toUnix == nullptr) return path.wstring();
  char* unixPath = toUnix(path.parent_path().c_str());
  if (unixPath == nullptr) return path.wstring();
  std::wstring exact = L"\\\\?\\unix" + fs::u8path(unixPath).make_preferred().wstring();
  ::HeapFree(::GetProcessHeap(), 0, unixPath);
  return exact + L"\\" + path.filename().wstring();
}

// "a.dll" and "A.dll" in one folder (a case-sensitive one on Windows; any
// folder under Wine) are two plug-ins. The loader would give the first
// one's library for the second name, and with it the first one's
// capabilities: the second is listed as not loadable, with the reason, in
// every way of probing, and never as the other.
TEST_F(WindowsPaths, LibrariesWhoseNamesDifferOnlyInCaseAreNeverTakenForEachOther) {
  const std::string folder = mRoot + "/cased";
  fs::create_directories(folder);
  for (const char* name : {"A", "a"}) {
    const std::string path = folder + "/" + name + ".dll";
    // The second name is refused where the folder is case-blind.
    if (!::CopyFileW(fs::u8path(CONFIG_PLUGIN_PATH).c_str(), ExactName(path).c_str(), TRUE))
      GTEST_SKIP() << "this folder cannot hold two names that differ only in case";
    const std::string config = name[0] == 'A' ? "name=Upper\nextensions=*.up\n" : "name=Lower\nextensions=*.low\n";
    std::ofstream(fs::path(ExactName(path + ".conf")), std::ios::binary) << config;
  }
  size_t libraries = 0;
  for (const auto& entry : fs::directory_iterator(folder)) libraries += entry.path().extension() == ".dll";
  if (libraries != 2) GTEST_SKIP() << "this folder cannot hold two names that differ only in case";

  for (const std::vector<std::string>& how : {std::vector<std::string>{}, {"--scanners", "1"}, {"--in-process-scan"}}) {
    std::vector<std::string> arguments = {"--plugins", folder, "--no-cache"};
    arguments.insert(arguments.end(), how.begin(), how.end());
    arguments.insert(arguments.end(), {"list", "--json"});
    const HostRun run = RunHost(arguments);
    SCOPED_TRACE(run.out + run.err);
    const nlohmann::json listing = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(listing.is_object());
    std::map<std::string, nlohmann::json> byName;
    for (const nlohmann::json& plugin : listing["plugins"])
      byName[fs::u8path(plugin["file"].get<std::string>()).filename().u8string()] = plugin;
    ASSERT_EQ(byName.count("A.dll"), 1u);
    ASSERT_EQ(byName.count("a.dll"), 1u);
    EXPECT_EQ(byName["A.dll"]["state"], "converter");
    EXPECT_EQ(byName["A.dll"]["open"]["displayName"], "Upper");
    EXPECT_NE(byName["a.dll"]["state"], "converter");
    EXPECT_NE(byName["a.dll"]["reason"].get<std::string>().find("differs from A.dll's only in case"),
              std::string::npos);
  }
}

#endif

}  // namespace
