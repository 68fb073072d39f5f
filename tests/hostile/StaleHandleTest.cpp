// A plug-in thread that calls the suite with the converter handle of a
// conversion after it returned gets a bad-parameter status: while the
// converter exists nothing is appended, and once it is gone the host reads
// no freed memory.

#include <cstddef>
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

#if !defined(_WIN32)
// Plug-in threads that write at once during the call: every piece arrives
// whole, none is lost or torn.
TEST_F(StaleHandle, WritesFromSeveralThreadsDuringTheCallArriveWhole) {
  constexpr int64_t kPieces = 2000;
  ML::ProjectConverterModuleRef module = NewModule();
  ML::IProjectConverterRef converter = ML::ProjectConverter::Create(module);
  SetAction(kSelectorOpen, kHostileThreadedWrites, kPieces);
  UTF16String error;
  ASSERT_EQ(0, Open(*converter, error));
  std::string data;
  converter->GetConvertedData(data);
  ASSERT_EQ(static_cast<std::size_t>(4 * kPieces * 1024), data.size());
  int64_t perLetter[4] = {};
  for (std::size_t at = 0; at < data.size(); at += 1024) {
    const char letter = data[at];
    ASSERT_TRUE(letter >= 'a' && letter <= 'd') << at;
    ASSERT_EQ(std::string(1024, letter), data.substr(at, 1024)) << at;
    ++perLetter[letter - 'a'];
  }
  for (int64_t count : perLetter) EXPECT_EQ(kPieces, count);
}
#endif

}  // namespace
}  // namespace keelson_test
