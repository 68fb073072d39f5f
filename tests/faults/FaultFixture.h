// The scripted test plug-in driven through real converter modules and real
// converters, the way the host drives a plug-in that faults: the module
// asks it with selector 0, converters open and save through it, and the
// module's destruction sends selector 7.
//
// Every test starts from a reset plug-in and a reset host. Modules and
// converters a test makes are its own; the plug-in's image stays loaded for
// the whole test through the control object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Keelson/IProjectConverter.h"
#include "ProjectConverterModule.h"
#include "ScriptedPluginControl.h"
#include "velmar/utility/UTF16String.h"

namespace keelson_test {

using velmar::utility::UTF16String;

// A fault the plug-in raises, and the exception code the host's filter is
// handed for it.
struct FaultKind {
  const char* name;
  int32_t kind;  // a TestFaultKind
  uint32_t code;
};

// Null write, wild write to an unmapped page, integer divide by zero,
// illegal instruction, stack overflow, and (POSIX) a bus error from a
// truncated mapped file.
const std::vector<FaultKind>& FaultKinds();

// What the plug-in says it can do. Its open and save display names differ,
// so a crash report shows which one it was made under.
enum class Declared { kOpenAndSave, kSaveOnly };
const char* DeclaredName(Declared inDeclared);

extern const UTF16String kOpenDisplayName;
extern const UTF16String kSaveDisplayName;
// The plug-in SDK's error text while a test runs; a failed call hands it on.
extern const UTF16String kSDKErrorText;

// The name a crash is reported under once the module knows the plug-in.
const UTF16String& ReportedName(Declared inDeclared);

class FaultFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Forgets every report and switch of the host and sets the SDK's error
  // text again.
  void ResetHost();
  // Resets the plug-in and scripts its capability record.
  void Declare(Declared inDeclared, bool inOpenSetup = false, bool inSaveSetup = false);

  // A module bound to the scripted plug-in and asked at once (selector 0),
  // as the factory probes a library.
  ML::ProjectConverterModuleRef NewModule();
  static ML::IProjectConverterRef NewConverter(const ML::ProjectConverterModuleRef& inModule);

  int32_t Open(ML::IProjectConverter& ioConverter, UTF16String& outError);
  int32_t Save(ML::IProjectConverter& ioConverter, const UTF16String& inSource, UTF16String& outError);

  // A file of these bytes in the test's own folder.
  UTF16String WriteSource(const std::string& inName, const std::vector<uint8_t>& inBytes);

  // Exactly one crash report so far, for the converter type under that
  // name, made for a fault of that code.
  static void ExpectOneCrashReport(const UTF16String& inName, uint32_t inCode);

  std::unique_ptr<ScriptedPluginControl> mPlugin;
  std::filesystem::path mFolder;
};

// Random bytes from a fixed seed, with CR LF, 0x1A and NUL at both ends and
// scattered through.
std::vector<uint8_t> AwkwardBytes(std::size_t inSize, uint32_t inSeed);

// ---- what the process holds --------------------------------------------------
// Open file descriptors.
std::size_t OpenFileCount();
// Lines of the process's memory map.
std::size_t MappedRegionCount();
// Heap bytes in use (the sanitizer's allocator when there is one).
int64_t HeapBytesInUse();
// Resident set size in bytes.
int64_t ResidentBytes();
// Whether a sanitizer's runtime manages the memory: it keeps freed blocks
// in quarantine and maps shadow memory beside the process's own mappings,
// so the resident size and the number of mapped regions grow without any
// leak (its count of heap bytes in use stays exact).
bool SanitizerManagesMemory();

}  // namespace keelson_test
