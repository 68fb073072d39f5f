/*
 * Puts a scripted plug-in behind real converter modules, so that tests can make it fault and then
 * look at the host's state. A test first calls Declare, which wipes the plug-in's script, then
 * scripts faults and data through mPlugin, then makes a module and converter and runs Open or
 * Save. The modules and the control object load the same library path, so what the test scripts is
 * what the module meets. The counters at the end take snapshots of the process, to be compared
 * before and after a call.
 */
#include "FaultFixture.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <malloc.h>
#include <psapi.h>
#else
#include <dirent.h>
#include <malloc.h>
#endif

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "Faults.h"
#include "Keelson/Keelson.h"
#include "ProjectConverter.h"
#include "Quor/InterfaceRef.h"
#include "refhost/TestHooks.h"
#include "velmar/utility/exceptions/SEHFilter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEELSON_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Nested rather than joined with the test above, because a preprocessor without __has_feature
// could not parse its use in the same condition.
#define KEELSON_TEST_SANITIZED_HEAP 1
#endif
#endif

#if defined(KEELSON_TEST_SANITIZED_HEAP)
// Part of every sanitizer runtime's allocator interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace keelson_test {

namespace sehf = velmar::utility::exceptions;

// The accented letters are outside ASCII, so a conversion that loses them between the capability
// record and the crash report makes the name comparison fail.
const UTF16String kOpenDisplayName = u"Opener \u00e9t\u00e9";
const UTF16String kSaveDisplayName = u"Saver";
const UTF16String kSDKErrorText = u"the plug-in stopped";

namespace {

UTF16String PluginPath() { return refhost::FromUTF8(SCRIPTED_PLUGIN_PATH); }

// The foreign file every open and save names; the plug-in never opens it.
const UTF16String kForeignPath = u"/projects/crashing.scp";

}  // namespace

const std::vector<FaultKind>& FaultKinds() {
  // Built on the first call, so static initialisation in another file can use it in any order. The
  // names end up in generated test names such as Selector0_NullWrite, so they must be unique and
  // hold only letters and digits.
  static const std::vector<FaultKind> kinds = {
    {"NullWrite", kFaultNullWrite, sehf::kExceptionAccessViolation},
    {"UnmappedWrite", kFaultUnmappedWrite, sehf::kExceptionAccessViolation},
    {"DivideByZero", kFaultDivideByZero, sehf::kExceptionIntegerDivideByZero},
    {"IllegalInstruction", kFaultIllegalInstruction, sehf::kExceptionIllegalInstruction},
    {"StackOverflow", kFaultStackOverflow, sehf::kExceptionStackOverflow},
#if !defined(_WIN32)
    {"BusError", kFaultBusError, sehf::kExceptionInPageError},
#endif
  };
  return kinds;
}

const char* DeclaredName(Declared inDeclared) {
  return inDeclared == Declared::kOpenAndSave ? "opens and saves" : "saves only";
}

// The open name wins whenever the plug-in can open, even for a crash during a save; the save name
// is used only when it cannot.
const UTF16String& ReportedName(Declared inDeclared) {
  return inDeclared == Declared::kOpenAndSave ? kOpenDisplayName : kSaveDisplayName;
}

void FaultFixture::SetUp() {
  refhost::Reset();
  // The module registers the converter suite the plug-in looks up.
  ASSERT_GE(ML::Keelson::Initialize(), 0);
  mPlugin = std::make_unique<ScriptedPluginControl>(PluginPath());
  mPlugin->Reset();
  ResetHost();

  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("keelson-faults-") + test->test_suite_name() + "-" + test->name();
  for (char& c : name) {
    // Parameterised suites and tests have a slash in their names. Left in, it would nest folders,
    // and removing mFolder would leave the outer ones behind.
    if (c == '/') c = '-';
  }
  // Other test runs on the machine (other build trees) use the same names.
  name += "-" + std::to_string(std::random_device()());
  mFolder = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::remove_all(mFolder);
  std::filesystem::create_directories(mFolder);
}

void FaultFixture::TearDown() {
  EXPECT_FALSE(mPlugin->OutOfMemory());
  mPlugin->Reset();
  mPlugin.reset();
  ML::Keelson::Shutdown();
  refhost::Reset();
  // With an error code the removal reports failure without throwing, so a file that cannot be
  // deleted does not fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(mFolder, ignored);
}

void FaultFixture::ResetHost() {
  refhost::Reset();
  refhost::SetSDKErrorText(kSDKErrorText);
}

void FaultFixture::Declare(Declared inDeclared, bool inOpenSetup, bool inSaveSetup) {
  // This drops whatever was scripted before, so faults, data and probes are set after Declare.
  mPlugin->Reset();
  ProjectConverterInfoRec info;
  // Zero means no: for a plug-in that only saves, canOpen and the open texts simply stay zero.
  std::memset(&info, 0, sizeof info);
  if (inDeclared == Declared::kOpenAndSave) {
    info.canOpen = 1;
    info.openHasSetup = inOpenSetup ? 1 : 0;
    SetInfoText(info.openFormatDescription, u"Crashing project");
    SetInfoText(info.openSupportedExtensions, u"scp");
    SetInfoText(info.openDisplayName, std::u16string(kOpenDisplayName.begin(), kOpenDisplayName.end()));
    info.openPriority = 5;
  }
  info.canSave = 1;
  info.saveHasSetup = inSaveSetup ? 1 : 0;
  SetInfoText(info.saveFormatDescription, u"Crashing project");
  SetInfoText(info.saveSupportedExtensions, u"scp");
  SetInfoText(info.saveDisplayName, std::u16string(kSaveDisplayName.begin(), kSaveDisplayName.end()));
  mPlugin->SetInfo(info);
}

// The query runs before this returns, so a fault meant for selector 0 must be scripted beforehand.
ML::ProjectConverterModuleRef FaultFixture::NewModule() {
  ML::ProjectConverterModuleRef module = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
  module->SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown>(refhost::OpenPluginLibrary(PluginPath())), true);
  return module;
}

ML::IProjectConverterRef FaultFixture::NewConverter(const ML::ProjectConverterModuleRef& inModule) {
  return ML::ProjectConverter::Create(inModule);
}

int32_t FaultFixture::Open(ML::IProjectConverter& ioConverter, UTF16String& outError) {
  return ioConverter.OpenProject(nullptr, kForeignPath, outError, true);
}

int32_t FaultFixture::Save(ML::IProjectConverter& ioConverter, const UTF16String& inSource, UTF16String& outError) {
  return ioConverter.SaveProject(nullptr, kForeignPath, inSource, outError, velmar::utility::Guid(), true);
}

UTF16String FaultFixture::WriteSource(const std::string& inName, const std::vector<uint8_t>& inBytes) {
  const std::string path = (mFolder / inName).string();
  // Binary mode keeps Windows from rewriting line ends. A second call with the same name replaces
  // the earlier contents.
  std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(inBytes.data()), static_cast<std::streamsize>(inBytes.size()));
  // Closed before the check, so that a failure while flushing the last bytes is seen too.
  file.close();
  EXPECT_TRUE(file.good()) << path;
  return refhost::FromUTF8(path);
}

void FaultFixture::ExpectOneCrashReport(const UTF16String& inName, uint32_t inCode) {
  const std::vector<refhost::CrashReport> reports = refhost::CrashReports();
  // Stops here on a wrong count, since reports[0] may not exist; the calling test still goes on.
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("ProjectConverter", reports[0].pluginType);
  EXPECT_EQ(refhost::ToUTF8(inName), refhost::ToUTF8(reports[0].pluginName));
  EXPECT_EQ(inCode, refhost::LastFilterCode());
}

std::vector<uint8_t> AwkwardBytes(std::size_t inSize, uint32_t inSeed) {
  std::vector<uint8_t> bytes(inSize);
  // xorshift64*, eight bytes a step: fast enough for tens of megabytes in
  // a debug build.
  uint64_t state = 0x9E3779B97F4A7C15ull ^ inSeed;
  // The seed changes only the low 32 bits of the state, so it can never be zero, a value xorshift
  // would stay stuck at.
  for (std::size_t i = 0; i < inSize; i += 8) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const uint64_t word = state * 0x2545F4914F6CDD1Dull;
    // The last step copies only what fits: for 2500 bytes, 312 full words and then 4 bytes.
    std::memcpy(bytes.data() + i, &word, inSize - i < 8 ? inSize - i : 8);
  }
  // What a text-mode stream would mangle: a line end, the end-of-file mark
  // and a NUL, at both ends and every 1000 bytes (across piece boundaries).
  static const uint8_t kAwkward[] = {'\r', '\n', 0x1A, 0x00, '\r'};
  for (std::size_t at = 0; at < inSize; at += 1000) {
    for (std::size_t k = 0; k < sizeof kAwkward && at + k < inSize; ++k) bytes[at + k] = kAwkward[k];
  }
  // Written from the end backwards, so the buffer closes with CR, NUL, 0x1A, LF, CR. Below five
  // bytes this overwrites the start pattern.
  for (std::size_t k = 0; k < sizeof kAwkward && k < inSize; ++k) bytes[inSize - 1 - k] = kAwkward[k];
  return bytes;
}

#if defined(_WIN32)

// Every kernel handle of the process, open files among them.
std::size_t OpenFileCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

// Regions of the address space that are reserved or committed.
std::size_t MappedRegionCount() {
  std::size_t count = 0;
  MEMORY_BASIC_INFORMATION info;
  // Each step jumps to the end of the region just described; the walk ends when the query fails
  // past the last usable address.
  for (const char* address = nullptr; VirtualQuery(address, &info, sizeof info) == sizeof info;
       address = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
    if (info.State != MEM_FREE) ++count;
  }
  return count;
}

// The C runtime heap's blocks in use.
int64_t HeapBytesInUse() {
  _HEAPINFO entry{};
  int64_t used = 0;
  // The zeroed entry tells _heapwalk to start at the first block. Any other status, the normal end
  // included, stops the loop.
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += static_cast<int64_t>(entry._size);
  }
  return used;
}

int64_t ResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<int64_t>(counters.WorkingSetSize);
}

#else

std::size_t OpenFileCount() {
  std::size_t count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  while (const dirent* entry = readdir(folder)) {
    // Skips the "." and ".." entries; descriptors are named by number.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  return count - 1;  // the descriptor reading the folder
}

std::size_t MappedRegionCount() {
  std::ifstream maps("/proc/self/maps");
  std::size_t count = 0;
  std::string line;
  while (std::getline(maps, line)) ++count;
  return count;
}

int64_t HeapBytesInUse() {
#if defined(KEELSON_TEST_SANITIZED_HEAP)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  // Large blocks that malloc maps directly are counted in hblkhd and not in uordblks, so both are
  // needed.
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

int64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) {
      // The rest of the line is padding, a number and "kB". Extraction skips the padding and stops
      // after the number, so 1234 kB gives 1263616 bytes.
      std::istringstream fields(line.substr(6));
      int64_t kilobytes = 0;
      fields >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

#endif

bool SanitizerManagesMemory() {
#if defined(KEELSON_TEST_SANITIZED_HEAP)
  return true;
#else
  return false;
#endif
}

}  // namespace keelson_test
