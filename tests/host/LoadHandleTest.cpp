/*
 * Checks when a PluginLibraryLoadHandle deletes its object and frees the separately allocated
 * count that its copies share. The object counts its own destructions in a variable of the test,
 * and refhost reports how many framework blocks are alive, so the object and the count can be
 * followed apart from each other.
 */
#include <gtest/gtest.h>

#include "ML/PluginLibraryLoadHandle.h"
#include "refhost/TestHooks.h"

namespace {

// Counts its destructions, so a test sees exactly when a handle deletes it.
class CountedLoad final : public ML::PluginLibraryLoad {
 public:
  explicit CountedLoad(int& ioDestroyed) : mDestroyed(ioDestroyed) {}
  ~CountedLoad() override { ++mDestroyed; }

 private:
  int& mDestroyed;
};

TEST(HostLoadHandle, ReleaseWithoutCountBlockDoesNothing) {
  int destroyed = 0;
  CountedLoad* object = new CountedLoad(destroyed);
  {
    // Without a count block the handle does not own the object: Release only clears the pointer,
    // and the test has to delete the object itself.
    ML::PluginLibraryLoadHandle handle(nullptr, object);
    handle.Release();
    EXPECT_EQ(handle.get(), nullptr);
  }
  EXPECT_EQ(destroyed, 0);
  delete object;
}

TEST(HostLoadHandle, LastReleaseWithNullObjectStillFreesTheCountBlock) {
  // The checks are relative to this number, as other blocks may already be alive.
  const int64_t before = refhost::LiveFrameworkBlocks();
  {
    ML::PluginLibraryLoadHandle handle = ML::PluginLibraryLoadHandle::Create(nullptr);
    ASSERT_NE(handle.GetCountBlock(), nullptr);
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_EQ(refhost::LiveFrameworkBlocks(), before + 1);
    ML::PluginLibraryLoadHandle copy = handle;
    handle.Release();
    // The copy still holds the count block, so it must survive this release.
    EXPECT_EQ(refhost::LiveFrameworkBlocks(), before + 1);
  }
  EXPECT_EQ(refhost::LiveFrameworkBlocks(), before);
}

TEST(HostLoadHandle, ObjectIsDeletedOnceWithTheLastCopy) {
  const int64_t before = refhost::LiveFrameworkBlocks();
  int destroyed = 0;
  ML::PluginLibraryLoadHandle first = ML::PluginLibraryLoadHandle::Create(new CountedLoad(destroyed));
  // Points into the shared block, so it may be read only while some handle still holds it.
  int32_t* count = first.GetCountBlock();
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(*count, 1);
  {
    ML::PluginLibraryLoadHandle second = first;
    ML::PluginLibraryLoadHandle third;
    third = second;
    // One each for first, second and third.
    EXPECT_EQ(*count, 3);
    // The move hands over the share of second, so the count stays 3.
    ML::PluginLibraryLoadHandle moved = std::move(second);
    EXPECT_EQ(second.GetCountBlock(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(*count, 3);
  }
  EXPECT_EQ(*count, 1);
  EXPECT_EQ(destroyed, 0);
  first.Release();
  first.Release();  // already empty: nothing more happens
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(refhost::LiveFrameworkBlocks(), before);
}

}  // namespace
