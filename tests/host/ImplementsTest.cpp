/*
 * Checks the lookup table and reference count that Quor::Implements gives a class with two
 * interfaces. TwoFaces inherits the root interface once through each face, so one object has two
 * root addresses, and the tests compare addresses to see which one an id yields. They then follow
 * the shared count: a lookup leaves it alone, a successful query adds one, and the release that
 * reaches zero deletes the object. A flag outside the object shows when that happens.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "CountingObject.h"
#include "Quor/Implements.h"

namespace {

using hosttest::ITestFace;
using hosttest::ITestOtherFace;

// Two faces over one count; the root id is answered by the second face, so
// a wrong row or a wrong cast shows as a wrong address.
class TwoFaces;
using TwoFacesBase = Quor::Implements<TwoFaces, Quor::Faces<ITestFace, ITestOtherFace>, Quor::Answer<ITestFace>,
                                      Quor::Answer<ITestOtherFace>, Quor::Answer<Quor::QuorUnknown, ITestOtherFace>>;

class TwoFaces final : public TwoFacesBase {
 public:
  // Passes 1 as the starting count, the creator's reference, so each test must end with a Release
  // to match its new.
  explicit TwoFaces(bool& outDestroyed) : TwoFacesBase(1), mDestroyed(outDestroyed) {}
  ~TwoFaces() override { mDestroyed = true; }
  int32_t Answer() override { return 7; }
  // Makes the base's count readable, so the tests need not infer it from AddRef or Release.
  int32_t References() const { return ReferenceCount(); }

 private:
  bool& mDestroyed;
};

// Shares all but the last byte with the ids of both faces, so only a full comparison rejects it.
constexpr velmar::utility::Guid kUnknownId{0x1B0C5E77, 0x2F40, 0x4A1D, 0x9E, 0x61, 0x0C, 0x3D, 0x8A, 0x52, 0x77, 0x03};

TEST(HostImplements, EachIdIsAnsweredByItsFaceWithoutAReference) {
  bool destroyed = false;
  auto* object = new TwoFaces(destroyed);
  struct Case {
    const velmar::utility::Guid& id;
    void* face;
  };
  // The root id needs two casts: a direct one to QuorUnknown would be ambiguous, as it is a base
  // of both faces.
  const Case cases[] = {
      {ITestFace::kIID, static_cast<ITestFace*>(object)},
      {ITestOtherFace::kIID, static_cast<ITestOtherFace*>(object)},
      {Quor::QuorUnknown::kIID, static_cast<Quor::QuorUnknown*>(static_cast<ITestOtherFace*>(object))},
  };
  // The address checks below would prove nothing if both faces had the same address.
  ASSERT_NE(static_cast<void*>(static_cast<ITestFace*>(object)),
            static_cast<void*>(static_cast<ITestOtherFace*>(object)));
  for (const Case& c : cases) {
    // Asked through either face, the answer is the same.
    for (Quor::QuorUnknown* through : {static_cast<Quor::QuorUnknown*>(static_cast<ITestFace*>(object)),
                                       static_cast<Quor::QuorUnknown*>(static_cast<ITestOtherFace*>(object))}) {
      void* out = nullptr;
      EXPECT_EQ(through->LookupInterface(c.id, &out), 0);
      EXPECT_EQ(out, c.face);
    }
  }
  EXPECT_EQ(object->References(), 1);
  object->Release();
  EXPECT_TRUE(destroyed);
}

TEST(HostImplements, UnknownIdGivesNullAndTheStatusAndAddsNoReference) {
  bool destroyed = false;
  auto* object = new TwoFaces(destroyed);
  int junk = 0;
  // Starts as a non-null pointer, so the null found afterwards must have been written by the call.
  void* out = &junk;
  EXPECT_EQ(object->LookupInterface(kUnknownId, &out), Quor::kStatusNoSuchInterface);
  EXPECT_EQ(out, nullptr);
  out = &junk;
  EXPECT_EQ(object->QueryInterface(kUnknownId, &out), Quor::kStatusNoSuchInterface);
  EXPECT_EQ(out, nullptr);
  // Without a place for the answer even a known id gives the failure status, and nothing is
  // written.
  EXPECT_EQ(object->LookupInterface(ITestFace::kIID, nullptr), Quor::kStatusNoSuchInterface);
  EXPECT_EQ(object->References(), 1);
  object->Release();
  EXPECT_TRUE(destroyed);
}

TEST(HostImplements, QueryAddsOneReferenceSharedByBothFacesAndTheLastReleaseDeletes) {
  bool destroyed = false;
  auto* object = new TwoFaces(destroyed);
  void* out = nullptr;
  ASSERT_EQ(object->QueryInterface(ITestOtherFace::kIID, &out), 0);
  EXPECT_EQ(object->References(), 2);
  // The void pointer holds the address of the second face, so it must be cast back to exactly that
  // type.
  static_cast<ITestOtherFace*>(out)->Release();  // through the second face
  EXPECT_EQ(object->References(), 1);
  EXPECT_FALSE(destroyed);
  static_cast<ITestFace*>(object)->Release();
  EXPECT_TRUE(destroyed);
}

}  // namespace
