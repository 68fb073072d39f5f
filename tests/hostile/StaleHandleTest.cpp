// A plug-in thread that calls the suite with the converter handle of a
// conversion after it returned gets a bad-parameter status: while the
// converter exists nothing is appended, and once it is gone the host reads
// no freed memory.

#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HostileFixture.h"
#include "ProjectConverter.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

using StaleHandle = HostileFixture;

TEST_F(StaleHandle, HandleOfAConverterThatIsGoneIsABadParameter) {
  auto writeFromAThread = [] {
    int32_t status = 0;
    std::thread thread([&status] {
      status = reinterpret_cast<int32_t (*)()>(Library()->GetEntryPoint(u"Hostile_WriteWithKeptHandle"))();
    });
    thread.join();
    return status;
  };
  ML::ProjectConverterModuleRef module = NewModule();
  ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
  SetAction(kSelectorOpen, kHostileKeepHandle);
  UTF16String error;
  ASSERT_EQ(0, Open(*converter, error));

  // After the call returned the handle is refused while the converter
  // exists, and the converter's data stays as the open left it.
  std::string before;
  converter->GetConvertedData(before);
  EXPECT_EQ(static_cast<int32_t>(PROJECT_CONVERTER_SUITE_BAD_PARAMETER), writeFromAThread());
  std::string after;
  converter->GetConvertedData(after);
  EXPECT_EQ(before, after);
  converter.reset();
  EXPECT_EQ(static_cast<int32_t>(PROJECT_CONVERTER_SUITE_BAD_PARAMETER), writeFromAThread());
  EXPECT_TRUE(refhost::CrashReports().empty());
}

}  // namespace
}  // namespace keelson_test
