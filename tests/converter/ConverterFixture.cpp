/*
 * Builds and tears down the surroundings of each converter test. SetUp resets the host, registers
 * the suite, loads the scripted plug-in and then notes the number of live memory blocks; TearDown
 * releases everything and compares with that number. In between, MakeConverter scripts what the
 * plug-in declares and binds a new module and converter to it. Open and Save run operations on
 * that converter and leave their error text in mErrorString, and the file helpers supply sources
 * from a folder of the test's own.
 */
#include "ConverterFixture.h"

#include <cstring>
#include <fstream>
#include <random>

#include "Cv.h"
#include "ML/ZephraSupport.h"
#include "Quor/InterfaceRef.h"
#include "refhost/TestHooks.h"

namespace keelson_test {

namespace {

// The suite as the module registers it at initialisation.
const ProjectConverterSuite kSuite = {ML::WriteProjectData, ML::ReadProjectData};

UTF16String PluginPath() { return refhost::FromUTF8(SCRIPTED_PLUGIN_PATH); }

}  // namespace

const UTF16String ConverterTest::kForeignPath = u"/projects/\u00e9t\u00e9/Song \u6f22.scp";
const std::u16string ConverterTest::kForeignPathText = u"/projects/\u00e9t\u00e9/Song \u6f22.scp";

// The i / 251 term keeps the pattern from repeating every 256 bytes, which i * 7 alone would do.
// With seed 1, byte 0 is 1 but byte 1024 is 5, so 1024-byte pieces that were swapped or sent twice
// show up in a comparison.
std::vector<uint8_t> Pattern(std::size_t inSize, uint8_t inSeed) {
  std::vector<uint8_t> bytes(inSize);
  for (std::size_t i = 0; i < inSize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + inSeed + i / 251);
  return bytes;
}

std::string AsString(const std::vector<uint8_t>& inBytes) { return std::string(inBytes.begin(), inBytes.end()); }

void ConverterTest::SetUp() {
  refhost::Reset();
  ASSERT_EQ(0,
            ML::ZephraSupport::RegisterSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION, &kSuite));
  mPlugin = std::make_unique<ScriptedPluginControl>(PluginPath());
  mPlugin->Reset();

  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  mFolder = std::filesystem::path(::testing::TempDir()) /
            (std::string("keelson-converter-") + test->test_suite_name() + "-" + test->name() + "-" +
             std::to_string(std::random_device()()));  // other test runs on the machine use the same names
  std::filesystem::remove_all(mFolder);
  std::filesystem::create_directories(mFolder);

  // Counted last, so that blocks taken by the steps above are not mistaken for leaks of the test.
  mBaselineBlocks = refhost::LiveMemoryBlocks();
}

// The converter and module go first, as blocks they still hold would count as left behind. The
// plug-in control must outlive them, because the module calls the plug-in once more when it shuts
// down.
void ConverterTest::TearDown() {
  mConverter.reset();
  mModule.reset();
  EXPECT_EQ(mBaselineBlocks, refhost::LiveMemoryBlocks()) << "a memory-library block was left behind";
  EXPECT_FALSE(mPlugin->OutOfMemory());
  mPlugin->Reset();
  mPlugin.reset();
  refhost::Reset();
  // With an error code the removal does not throw, so a folder that can't be deleted does not fail
  // the test.
  std::error_code ignored;
  std::filesystem::remove_all(mFolder, ignored);
}

ML::ProjectConverterModuleRef ConverterTest::MakeModule(const Capabilities& inCapabilities) {
  ProjectConverterInfoRec info;
  // Fields not set below are then zero rather than stack contents.
  std::memset(&info, 0, sizeof info);
  info.canOpen = 1;
  SetInfoText(info.openFormatDescription, u"Scripted project");
  SetInfoText(info.openSupportedExtensions, u"scp");
  SetInfoText(info.openDisplayName, u"Scripted");
  info.openHasSetup = inCapabilities.openHasSetup ? 1 : 0;
  info.canSave = 1;
  SetInfoText(info.saveFormatDescription, u"Scripted project");
  SetInfoText(info.saveSupportedExtensions, u"scp");
  SetInfoText(info.saveDisplayName, u"Scripted");
  info.saveHasSetup = inCapabilities.saveHasSetup ? 1 : 0;
  info.openPriority = inCapabilities.priority;
  // The record has to be in place before SetPluginLibrary, since binding the library makes the
  // module query the plug-in.
  mPlugin->SetInfo(info);

  ML::ProjectConverterModuleRef module = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
  module->SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown>(refhost::OpenPluginLibrary(PluginPath())), true);
  EXPECT_FALSE(module->IsUnusable());
  return module;
}

// The reset comes after the old module is gone, so its shutdown call is wiped from the recordings,
// and before the new one is made, so a recording starts with selector 0. mErrorString is left as
// it was. A failed assertion returns only from this helper, not from the test.
void ConverterTest::MakeConverter(const Capabilities& inCapabilities) {
  mConverter.reset();
  mModule.reset();
  mPlugin->Reset();
  mModule = MakeModule(inCapabilities);
  mConverter = ML::ProjectConverter::Create(mModule);
  ASSERT_TRUE(mConverter);
}

int32_t ConverterTest::Open(bool inSilent, void* inContext) {
  return mConverter->OpenProject(inContext, kForeignPath, mErrorString, inSilent);
}

int32_t ConverterTest::Save(const UTF16String& inSourcePath, const velmar::utility::Guid& inGuid, bool inSilent,
                            void* inContext) {
  return mConverter->SaveProject(inContext, kForeignPath, inSourcePath, mErrorString, inGuid, inSilent);
}

// The callers never release this pointer, so it must not be used after mConverter is reset or
// replaced.
ML::ProjectConverter* ConverterTest::Handle() const {
  void* found = nullptr;
  EXPECT_EQ(0, mConverter->LookupInterface(ML::ProjectConverter::kIID, &found));
  return static_cast<ML::ProjectConverter*>(found);
}

std::string ConverterTest::ConvertedData() const {
  std::string data;
  mConverter->GetConvertedData(data);
  return data;
}

// A second file of the same name replaces the first, which lets table tests write "source" in
// every round.
UTF16String ConverterTest::WriteSourceFile(const std::string& inUTF8Name, const std::vector<uint8_t>& inBytes) {
  // The name is UTF-8 on every platform (not the Windows code page), and the
  // file is opened by its path object, which is wide on Windows.
  const std::filesystem::path path = mFolder / std::filesystem::u8path(inUTF8Name);
  std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(inBytes.data()), static_cast<std::streamsize>(inBytes.size()));
  // Closing flushes the stream, so the check below also catches a write that fails only then.
  file.close();
  EXPECT_TRUE(file.good()) << path.u8string();
  return refhost::FromUTF8(path.u8string());
}

UTF16String ConverterTest::MissingSourceFile() const {
  return refhost::FromUTF8((mFolder / "no such source").u8string());
}

// Works only while the offered block is the one live block above the baseline. Disposing of it at
// the end brings the count back, without which TearDown would report a leak.
void ConverterTest::ExpectSetupBlockLeftToPlugin(int32_t inSelector) {
  void* block = mPlugin->LastSetupDataBlock(inSelector);
  ASSERT_NE(nullptr, block) << "the plug-in handed back no block";
  // Disposing of a block the host already freed would abort the test run.
  ASSERT_EQ(mBaselineBlocks + 1, refhost::LiveMemoryBlocks()) << "the host took or freed the plug-in's block";
  CvDisposePtr(block);
}

}  // namespace keelson_test
