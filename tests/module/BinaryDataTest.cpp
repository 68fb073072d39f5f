// The shared byte block that holds a plug-in's settings.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "BinaryData.h"
#include "refhost/TestHooks.h"

namespace moduletest {
namespace {

// Resets the host on both sides of a test, so contract reports and injected memory failures do not
// carry over.
class BinaryDataTest : public ::testing::Test {
 protected:
  void SetUp() override { refhost::Reset(); }
  void TearDown() override { refhost::Reset(); }
};

TEST_F(BinaryDataTest, NoSourceGivesAnEmptyValueWithoutAReport) {
  // With a null source the size is ignored: 8 gives the same empty value as 0.
  for (uint64_t size : {uint64_t(0), uint64_t(8)}) {
    ML::BinaryData data(nullptr, size);
    EXPECT_FALSE(data.HasData());
    EXPECT_EQ(data.GetData(), nullptr);
    EXPECT_EQ(data.GetSize(), 0u);
  }
  EXPECT_TRUE(refhost::ContractReports().empty());
}

TEST_F(BinaryDataTest, ASourceWithoutBytesIsReportedAndTheCopyGoesAhead) {
  const uint8_t byte = 0x5A;
  // A non-null pointer with size 0 fails both halves of the condition quoted below. The report
  // does not stop the constructor, so the object can still be used.
  ML::BinaryData data(&byte, 0);
  std::vector<refhost::ContractReport> reports = refhost::ContractReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].expression, "(inData == NULL) || (inSize > 0)");
  EXPECT_EQ(reports[0].functionName, "ML::BinaryData::BinaryData");
  // Reports name the file relative to the source tree, never by a path of
  // the machine that built the module.
  EXPECT_EQ(reports[0].sourceFile, "Src/BinaryData.cpp");
  EXPECT_EQ(data.GetSize(), 0u);
}

TEST_F(BinaryDataTest, CopiesTheBytesIntoABlockThatCopiesShare) {
  std::vector<uint8_t> source(70000);
  // The pattern starts 1, 8, 15 and repeats after 256 bytes, so shifted or zeroed bytes show up in
  // the comparison.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);

  std::unique_ptr<ML::BinaryData> original(new ML::BinaryData(source.data(), source.size()));
  ASSERT_TRUE(original->HasData());
  EXPECT_EQ(original->GetSize(), source.size());
  // A different address shows that the bytes were copied and the caller's buffer was not kept.
  EXPECT_NE(original->GetData(), static_cast<const void*>(source.data()));
  EXPECT_EQ(std::memcmp(original->GetData(), source.data(), source.size()), 0);

  ML::BinaryData copy = *original;
  // Equal addresses show that copying the object shares the block and does not duplicate the 70000
  // bytes.
  EXPECT_EQ(copy.GetData(), original->GetData());

  // The source may change or go; the block stays with its last holder.
  std::vector<uint8_t> expected = source;
  source.assign(source.size(), 0);
  // From here copy is the last holder, so its block must outlive the object it was copied from.
  original.reset();
  ASSERT_TRUE(copy.HasData());
  EXPECT_EQ(std::memcmp(copy.GetData(), expected.data(), expected.size()), 0);
  EXPECT_TRUE(refhost::ContractReports().empty());
}

TEST_F(BinaryDataTest, NoMemoryGivesAnEmptyValue) {
  // Has to be set before the constructor runs, since that is where the block is obtained.
  refhost::SetRecycledMemoryFails(true);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ML::BinaryData data(bytes, sizeof bytes);
  EXPECT_FALSE(data.HasData());
  // The size falls back to 0 and does not stay at the 4 asked for, so size and data agree. A
  // failed allocation is not reported as a contract violation.
  EXPECT_EQ(data.GetSize(), 0u);
  EXPECT_TRUE(refhost::ContractReports().empty());
}

}  // namespace
}  // namespace moduletest
