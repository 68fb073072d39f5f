// The plug-in's error text a module takes after a failed call, and the
// settings block it keeps from a setup step.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Cv.h"
#include "ModuleFixture.h"

namespace moduletest {
namespace {

// ---- error text and setup data --------------------------------------------------------------

TEST_F(ModuleTest, OnlyAResultOfMinusOneTakesTheSdkErrorText) {
  ML::ProjectConverterModuleRef module = MakeModule();
  refhost::SetSDKErrorText(U(u"first failure"));
  module->UpdateErrorString(-1);
  EXPECT_EQ(module->GetErrorString(), U(u"first failure"));

  refhost::SetSDKErrorText(U(u"not taken"));
  for (int32_t result : {0, 1, 2, -2, static_cast<int32_t>(0x80000001u), static_cast<int32_t>(0xA00F0007u)}) {
    SCOPED_TRACE(result);
    module->UpdateErrorString(result);
    EXPECT_EQ(module->GetErrorString(), U(u"first failure"));
  }

  // The text is copied whole, embedded NULs included, and an empty SDK text
  // replaces the earlier one.
  const std::u16string withNul(u"a\0b", 3);
  refhost::SetSDKErrorText(U(withNul));
  module->UpdateErrorString(-1);
  EXPECT_EQ(module->GetErrorString(), U(withNul));
  refhost::SetSDKErrorText(UTF16String());
  module->UpdateErrorString(-1);
  EXPECT_TRUE(module->GetErrorString().empty());
}

std::vector<uint8_t> BytesOf(const ML::BinaryData& inData) {
  const uint8_t* begin = static_cast<const uint8_t*>(inData.GetData());
  return inData.HasData() ? std::vector<uint8_t>(begin, begin + inData.GetSize()) : std::vector<uint8_t>();
}

void* NewBlock(const std::vector<uint8_t>& inBytes) {
  void* block = CvNewPtr(static_cast<uint32_t>(inBytes.size()));
  if (!inBytes.empty()) std::memcpy(block, inBytes.data(), inBytes.size());
  return block;
}

TEST_F(ModuleTest, SetSetupDataKeepsACopyAndDisposesOfTheBlockUnlessItIsEmpty) {
  ML::ProjectConverterModuleRef module = MakeModule();
  const int64_t liveBefore = refhost::LiveMemoryBlocks();

  module->SetSetupData(NewBlock({1, 2, 3, 4, 5}));
  EXPECT_EQ(refhost::LiveMemoryBlocks(), liveBefore);
  ML::BinaryData first = module->GetSetupData();
  EXPECT_EQ(BytesOf(first), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // Copies share the bytes.
  EXPECT_EQ(module->GetSetupData().GetData(), first.GetData());

  // A later block replaces the data; the earlier copy still holds its bytes.
  module->SetSetupData(NewBlock({9, 8}));
  EXPECT_EQ(refhost::LiveMemoryBlocks(), liveBefore);
  EXPECT_EQ(BytesOf(module->GetSetupData()), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(BytesOf(first), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // A zero-size block changes nothing and is left to its owner; no block at
  // all neither.
  void* empty = CvNewPtr(0);
  module->SetSetupData(empty);
  EXPECT_EQ(refhost::LiveMemoryBlocks(), liveBefore + 1);
  EXPECT_EQ(BytesOf(module->GetSetupData()), (std::vector<uint8_t>{9, 8}));
  CvDisposePtr(empty);
  module->SetSetupData(nullptr);
  EXPECT_EQ(BytesOf(module->GetSetupData()), (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(refhost::LiveMemoryBlocks(), liveBefore);
}

}  // namespace
}  // namespace moduletest
