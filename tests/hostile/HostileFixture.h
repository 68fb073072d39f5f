// The hostile test plug-in driven through a real converter module and real
// converters. Every test starts from a reset plug-in and host; the plug-in's
// image stays loaded for the whole process.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "HostilePlugin.h"
#include "Keelson/IProjectConverter.h"
#include "ML/IPluginModuleFactory.h"
#include "ProjectConverterModule.h"
#include "velmar/utility/UTF16String.h"

namespace keelson_test {

using velmar::utility::UTF16String;

class HostileFixture : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // The plug-in's control functions.
  static void SetAction(int32_t inSelector, int32_t inAction, int64_t inArg = 0);
  static void SetOpenHasSetup(bool inHasSetup);
  static int32_t HandlerCalls();
  // The same, for helpers outside a test body.
  static void SetActionForTest(int32_t inSelector, int32_t inAction, int64_t inArg = 0) {
    SetAction(inSelector, inAction, inArg);
  }

  // A module bound to the plug-in and asked at once (selector 0).
  static ML::ProjectConverterModuleRef NewModule();
  static int32_t Open(ML::IProjectConverter& ioConverter, UTF16String& outError);
  static int32_t Save(ML::IProjectConverter& ioConverter, UTF16String& outError);

  // An open through a fresh converter that hands over inBytes bytes: the
  // host still works. Returns the bytes received.
  static std::string WorkingOpen(const ML::ProjectConverterModuleRef& inModule, int64_t inBytes = 3000);

  static const ML::IPluginLibraryRef& Library();
  static PluginEntryFunc Entry();
};

}  // namespace keelson_test
