// A settings block the module cannot copy for lack of memory is still the
// host's to dispose of: it is freed on that path too.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "Cv.h"
#include "FailingAllocation.h"
#include "ProjectConverterModule.h"
#include "refhost/TestHooks.h"

namespace keelson_test {
namespace {

TEST(SetupDataAllocation, BlockIsDisposedOfWhenItsCopyCannotBeMade) {
#if defined(_WIN32)
  GTEST_SKIP() << "a DLL keeps its own operator new: the host's copy cannot be made to fail from here";
#else
  ML::ProjectConverterModuleRef module = ML::ProjectConverterModuleRef::Share(new ML::ProjectConverterModule());
  const int64_t blocks = refhost::LiveMemoryBlocks();
  void* block = CvNewPtr(64);
  ASSERT_NE(nullptr, block);
  std::memset(block, 0x33, 64);
  bool threw = false;
  {
    ScopedAllocationFailure failure(1);
    try {
      module->SetSetupData(block);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  }
  EXPECT_TRUE(threw);
  EXPECT_FALSE(module->GetSetupData().HasData());
  EXPECT_EQ(blocks, refhost::LiveMemoryBlocks()) << "the block was not disposed of";
#endif
}

}  // namespace
}  // namespace keelson_test
