// Project bytes pass through the module unchanged in both directions: what
// the plug-in writes during an open is what the host gets, and what the
// host's file holds is what the plug-in reads during a save. Random bytes
// with line ends, end-of-file marks and NULs, at every size around the
// 1024-byte piece, up to 64 MiB.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FaultFixture.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

struct SizeCase {
  const char* name;
  std::size_t size;
};

const SizeCase kSizes[] = {
    {"Empty", 0},
    {"OneByte", 1},
    {"OnePieceLessOne", 1023},
    {"OnePiece", 1024},
    {"OnePiecePlusOne", 1025},
    {"TwoPieces", 2048},
    {"TwoPiecesAndAPart", 2500},
    {"SixtyFourMiB", 64u << 20},
};

void PrintTo(const SizeCase& inCase, std::ostream* outStream) { *outStream << inCase.name; }

// Equal bytes, or where they first differ (never the bytes themselves: a
// report of 64 MiB helps no one).
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& inExpected, const std::string& inActual) {
  if (inExpected.size() != inActual.size()) {
    return ::testing::AssertionFailure() << inActual.size() << " bytes instead of " << inExpected.size();
  }
  if (inExpected.empty() || std::memcmp(inExpected.data(), inActual.data(), inExpected.size()) == 0) {
    return ::testing::AssertionSuccess();
  }
  const auto mismatch =
      std::mismatch(inExpected.begin(), inExpected.end(), inActual.begin(),
                    [](uint8_t inByte, char inChar) { return inByte == static_cast<uint8_t>(inChar); });
  if (mismatch.first != inExpected.end()) {
    return ::testing::AssertionFailure() << "first difference at offset " << (mismatch.first - inExpected.begin());
  }
  return ::testing::AssertionSuccess();
}

class DataIntegrity : public FaultFixture, public ::testing::WithParamInterface<SizeCase> {};

// In full pieces, and in pieces of every awkward length: the host must not
// care how the plug-in cuts its data.
TEST_P(DataIntegrity, OpenHandsTheHostEveryByteAsThePluginWroteIt) {
  const std::vector<uint8_t> bytes = AwkwardBytes(GetParam().size, 11);
  const std::vector<std::vector<int32_t>> cuts = {{1024}, {1000, 1, 1023, 24, 512, 1024, 7}};
  for (const std::vector<int32_t>& pieces : cuts) {
    SCOPED_TRACE(std::to_string(pieces.size()) + " piece sizes");
    Declare(Declared::kOpenAndSave);
    mPlugin->SetOpenData(bytes);
    mPlugin->SetWritePieces(pieces);
    ML::ProjectConverterModuleRef module = NewModule();
    ML::IProjectConverterRef converter = NewConverter(module);
    UTF16String error;
    ASSERT_EQ(0, Open(*converter, error));
    std::string data;
    converter->GetConvertedData(data);
    EXPECT_TRUE(SameBytes(bytes, data));
  }
}

TEST_P(DataIntegrity, SaveHandsThePluginEveryByteOfTheHostsFile) {
  const std::vector<uint8_t> bytes = AwkwardBytes(GetParam().size, 13);
  Declare(Declared::kOpenAndSave);
  const UTF16String source = WriteSource("project.bin", bytes);
  ML::ProjectConverterModuleRef module = NewModule();
  ML::IProjectConverterRef converter = NewConverter(module);
  UTF16String error;
  ASSERT_EQ(0, Save(*converter, source, error));
  const std::vector<uint8_t> read = mPlugin->ReadBytes();
  EXPECT_TRUE(SameBytes(bytes, std::string(read.begin(), read.end())));
  // Full pieces, then the rest with the end flag (an empty last piece when
  // the size is a multiple of 1024).
  const std::vector<ScriptedSuiteCall> calls = mPlugin->ReadCalls();
  ASSERT_EQ(GetParam().size / 1024 + 1, calls.size());
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    ASSERT_EQ(1024, calls[i].length) << "piece " << i;
    ASSERT_EQ(1, calls[i].more) << "piece " << i;
  }
  EXPECT_EQ(static_cast<int32_t>(GetParam().size % 1024), calls.back().length);
  EXPECT_EQ(0, calls.back().more);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DataIntegrity, ::testing::ValuesIn(kSizes),
                         [](const ::testing::TestParamInfo<SizeCase>& inInfo) {
                           return std::string(inInfo.param.name);
                         });

}  // namespace
}  // namespace keelson_test
