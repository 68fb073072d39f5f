/*
 * Checks who owns a reference when InterfaceRef objects are converted, copied, moved, shared and
 * reset, and how the class registry hands out new instances. The objects are CountingObject
 * instances whose Counts live in the test, so additions, releases and destruction can be read even
 * after the object is gone. Converting to another interface type asks the object through a lookup,
 * and an unsupported interface gives an empty reference. The registry test registers plain
 * functions and then creates instances by id.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "CountingObject.h"
#include "Quor/ClassFactory.h"
#include "Quor/InterfaceRef.h"
#include "refhost/TestHooks.h"

namespace {

using hosttest::CountingObject;
using hosttest::Counts;
using hosttest::ITestFace;
using hosttest::ITestOtherFace;
using FaceRef = Quor::InterfaceRef<ITestFace>;
using OtherRef = Quor::InterfaceRef<ITestOtherFace>;
using RootRef = Quor::InterfaceRef<Quor::QuorUnknown>;

TEST(HostInterfaceRef, ConvertingNullGivesNull) {
  FaceRef null;
  RootRef fromCopy(null);
  // Braces are needed: with round brackets this would declare a function.
  RootRef fromTemporary{FaceRef()};
  EXPECT_FALSE(fromCopy);
  EXPECT_FALSE(fromTemporary);
}

TEST(HostInterfaceRef, FailedConversionLeavesSourceCountAsItWas) {
  Counts counts;
  // Adopt takes over the reference the object was created with, so the count stays 1.
  FaceRef source = FaceRef::Adopt(new CountingObject(counts));
  {
    // Lives in its own scope, so the counts below also include whatever its destructor does.
    OtherRef converted(source);
    EXPECT_FALSE(converted);
  }
  EXPECT_EQ(counts.lookups, 1);
  EXPECT_EQ(counts.references, 1);
  // Asks only for balance: a failed conversion of a copy may add a reference for a while if it
  // drops it again.
  EXPECT_EQ(counts.addRefs, counts.releases);
  ASSERT_TRUE(source);
  EXPECT_FALSE(counts.destroyed);
}

TEST(HostInterfaceRef, ConversionOfACopySharesTheObject) {
  Counts counts;
  FaceRef source = FaceRef::Adopt(new CountingObject(counts));
  {
    RootRef converted(source);
    ASSERT_TRUE(converted);
    // Compared as root pointers, since the two references hold different types.
    EXPECT_EQ(static_cast<Quor::QuorUnknown*>(source.get()), converted.get());
    EXPECT_EQ(counts.references, 2);
  }
  EXPECT_EQ(counts.references, 1);
  source.reset();
  EXPECT_TRUE(counts.destroyed);
}

TEST(HostInterfaceRef, ConversionOfATemporaryPassesTheReferenceOver) {
  Counts counts;
  FaceRef source = FaceRef::Adopt(new CountingObject(counts));
  // The source's own reference moves to the result, so nothing is added or released and the source
  // ends up empty.
  RootRef converted(std::move(source));
  ASSERT_TRUE(converted);
  EXPECT_FALSE(source);  // NOLINT(bugprone-use-after-move): emptied by design
  EXPECT_EQ(counts.addRefs, 0);
  EXPECT_EQ(counts.releases, 0);
  EXPECT_EQ(counts.references, 1);
  converted.reset();
  EXPECT_TRUE(counts.destroyed);
}

TEST(HostInterfaceRef, FailedConversionOfATemporaryLeavesTheSourceItsReference) {
  Counts counts;
  FaceRef source = FaceRef::Adopt(new CountingObject(counts));
  ITestFace* held = source.get();
  // The object lacks this interface, so the move does not take place: the source keeps its pointer
  // and its reference, and no count changes.
  OtherRef converted(std::move(source));
  EXPECT_FALSE(converted);
  EXPECT_EQ(source.get(), held);  // NOLINT(bugprone-use-after-move): kept on failure
  EXPECT_EQ(counts.references, 1);
  EXPECT_EQ(counts.addRefs, 0);
  EXPECT_EQ(counts.releases, 0);
}

TEST(HostInterfaceRef, UsingANullReferenceThrowsWithItsFixedText) {
  FaceRef null;
  try {
    // The arrow operator itself throws, before Answer could be called on null.
    null->Answer();
    FAIL() << "no exception";
  } catch (const Quor::NullInterfaceException& e) {
    EXPECT_STREQ(e.what(), "A NULL interface pointer has been dereferenced.");
  }
  // Caught through its bases too: the type information crosses the host library.
  EXPECT_THROW(*null, Quor::Exception);
  EXPECT_THROW(*null, std::exception);
  EXPECT_STREQ(Quor::InterfaceNotFoundException().what(), "The requested interface has not been registered.");
}

TEST(HostInterfaceRef, ShareAddsAndAdoptTakesOver) {
  Counts counts;
  CountingObject* object = new CountingObject(counts);
  {
    // Adopt keeps the count at 1 and Share raises it to 2; the copy makes it 3, and assigning an
    // empty reference over it brings it back to 2. The two left are dropped at the end of the
    // scope, which deletes the object.
    FaceRef adopted = FaceRef::Adopt(object);
    FaceRef shared = FaceRef::Share(object);
    EXPECT_EQ(counts.references, 2);
    FaceRef copy = shared;
    EXPECT_EQ(counts.references, 3);
    copy = FaceRef();
    EXPECT_EQ(counts.references, 2);
  }
  EXPECT_TRUE(counts.destroyed);
}

// The class registry runs the creation function with an empty reference and
// hands the caller what it filled in.
Counts gCreatedCounts;
void CreateCounting(Quor::QuorUnknownRef& outInstance) {
  EXPECT_FALSE(outInstance);
  // Adopt keeps the count at 1; sharing here would leave one reference that nobody releases.
  outInstance = Quor::QuorUnknownRef::Adopt(new CountingObject(gCreatedCounts));
}
// Succeeds without making an object, so the caller gets an empty reference.
void CreateNothing(Quor::QuorUnknownRef&) {}
void CreateThrows(Quor::QuorUnknownRef&) { throw Quor::InterfaceNotFoundException(); }
void NoCategories(std::vector<velmar::utility::Guid>&) {}

TEST(HostClassFactory, CreatesRegisteredClassesAndNothingForUnknownOnes) {
  const velmar::utility::Guid made("8C0F1D2E-0000-4000-8000-000000000001");
  const velmar::utility::Guid empty("8C0F1D2E-0000-4000-8000-000000000002");
  const velmar::utility::Guid throws("8C0F1D2E-0000-4000-8000-000000000003");
  // Empties the event list, so that its first entry is the registration of the first class below.
  refhost::Reset();
  Quor::ClassFactory::RegisterQuorClass(made, "kMadeID", "Made", CreateCounting, NoCategories);
  Quor::ClassFactory::RegisterQuorClass(empty, "kEmptyID", "Empty", CreateNothing, NoCategories);
  Quor::ClassFactory::RegisterQuorClass(throws, "kThrowsID", "Throws", CreateThrows, NoCategories);
  ASSERT_FALSE(refhost::Events().empty());
  EXPECT_EQ(refhost::Events().front(), "RegisterQuorClass 8C0F1D2E-0000-4000-8000-000000000001 kMadeID Made");

  // Must be done before the creation, because the new object starts counting in this variable at
  // once.
  gCreatedCounts = Counts();
  Quor::QuorUnknownRef instance = Quor::CreateClassInstanceRef(made);
  ASSERT_TRUE(instance);
  // The caller holds the only reference; the registry has kept none.
  EXPECT_EQ(gCreatedCounts.references, 1);
  FaceRef face(instance);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->Answer(), 42);

  EXPECT_FALSE(Quor::CreateClassInstanceRef(empty));
  EXPECT_FALSE(Quor::CreateClassInstanceRef(velmar::utility::Guid("8C0F1D2E-0000-4000-8000-0000000000FF")));
  // An exception from the creation function reaches the caller unchanged, unlike an unknown id,
  // which just gives an empty reference.
  EXPECT_THROW(Quor::CreateClassInstanceRef(throws), Quor::InterfaceNotFoundException);
}

}  // namespace
