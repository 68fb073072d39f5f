// A converter driving the scripted test plug-in, loaded through the host's
// plug-in library object, with the converter suite registered the way the
// module registers it. Every test checks at its end that no memory-library
// block was left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProjectConverter.h"
#include "ProjectConverterModule.h"
#include "ProjectConverterPlugin.h"
#include "ScriptedPluginControl.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/UTF16String.h"

namespace keelson_test {

using velmar::utility::UTF16String;

// What the scripted plug-in declares for the module under test.
struct Capabilities {
  bool openHasSetup = false;
  bool saveHasSetup = false;
  int32_t priority = 0;
};

// Bytes that differ from their neighbours, zero bytes included.
std::vector<uint8_t> Pattern(std::size_t inSize, uint8_t inSeed = 1);
std::string AsString(const std::vector<uint8_t>& inBytes);

class ConverterTest : public ::testing::Test {
 protected:
  // The foreign file of every operation; non-ASCII, to show it passes as is.
  static const UTF16String kForeignPath;
  // The same, as the plug-in's recordings give it back.
  static const std::u16string kForeignPathText;

  void SetUp() override;
  void TearDown() override;

  // Drops the converter and module under test (the module sends its
  // shutdown selector), resets the plug-in and makes both afresh.
  void MakeConverter(const Capabilities& inCapabilities = Capabilities());
  // A module bound to the scripted plug-in, which is asked at once.
  ML::ProjectConverterModuleRef MakeModule(const Capabilities& inCapabilities);

  int32_t Open(bool inSilent = false, void* inContext = nullptr);
  int32_t Save(const UTF16String& inSourcePath, const velmar::utility::Guid& inGuid = velmar::utility::Guid(),
               bool inSilent = false, void* inContext = nullptr);

  // The converter handle the plug-in passes to the suite functions.
  ML::ProjectConverter* Handle() const;
  std::string ConvertedData() const;

  // A file of these bytes in this test's own folder.
  UTF16String WriteSourceFile(const std::string& inUTF8Name, const std::vector<uint8_t>& inBytes);
  UTF16String MissingSourceFile() const;

  // A block the plug-in handed back from a setup step that did not succeed
  // stays the plug-in's: the host neither takes nor frees it. Checks that
  // it is still live, and gives it back in the plug-in's place.
  void ExpectSetupBlockLeftToPlugin(int32_t inSelector);

  std::unique_ptr<ScriptedPluginControl> mPlugin;
  ML::ProjectConverterModuleRef mModule;
  ML::IProjectConverterRef mConverter;
  UTF16String mErrorString;
  int64_t mBaselineBlocks = 0;
  std::filesystem::path mFolder;
};

}  // namespace keelson_test
