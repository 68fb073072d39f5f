// The root operations written once. A component class derives from
//
//   Quor::Implements<Class, Faces<I1, I2, ...>, Answer<Id, Face>...>
//
// which derives from I1, I2, ... in that order (I1 is the primary face, at
// the object's own address) and implements AddRef, Release, QueryInterface
// and LookupInterface for all of them over one atomic reference count.
//
// Each Answer<Id, Face> is one row of the class's interface table: the id
// Id::kIID is answered with the object seen as Face (one of the faces, or
// the class itself). Rows are tried in the order written; any other id sets
// the result to null and gives kStatusNoSuchInterface. Where two faces both
// derive from the root interface, the row for QuorUnknown names which of
// them answers it, so the choice is written down rather than left to a
// cast that would be ambiguous.
//
// The object starts with the count given to the constructor and deletes
// itself (through the virtual destructor) when Release drops the last one.
// A class with a count of its own uses InterfaceTable for its lookup alone.
#pragma once

#include <atomic>
#include <cstdint>

#include "Quor/QuorUnknown.h"

namespace Quor {

// The interfaces a class derives from, the primary face first.
template <class... Interfaces>
struct Faces {};

// One row of the interface table: Id::kIID is answered by the face Face.
template <class Id, class Face = Id>
struct Answer {};

// The interface table alone, for a class that keeps a count of its own.
template <class Class, class... Rows>
struct InterfaceTable {
  // Sets *outInterface to inObject's face for inIID, borrowed, and returns
  // 0; or sets it to null and returns kStatusNoSuchInterface.
  static int32_t Lookup(Class* inObject, const velmar::utility::Guid& inIID, void** outInterface) {
    if (outInterface == nullptr) return kStatusNoSuchInterface;
    *outInterface = nullptr;
    const bool found = (TryRow(inObject, inIID, outInterface, static_cast<Rows*>(nullptr)) || ...);
    return found ? 0 : kStatusNoSuchInterface;
  }

 private:
  template <class Id, class Face>
  static bool TryRow(Class* inObject, const velmar::utility::Guid& inIID, void** outInterface, Answer<Id, Face>*) {
    if (!(inIID == Id::kIID)) return false;
    *outInterface = static_cast<Face*>(inObject);
    return true;
  }
};

template <class Class, class FaceList, class... Rows>
class Implements;

template <class Class, class... Interfaces, class... Rows>
class Implements<Class, Faces<Interfaces...>, Rows...> : public Interfaces... {
 public:
  void AddRef() override { mReferenceCount.fetch_add(1, std::memory_order_relaxed); }

  void Release() override {
    if (mReferenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  int32_t QueryInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    const int32_t status = LookupInterface(inIID, outInterface);
    if (status >= 0) AddRef();
    return status;
  }

  int32_t LookupInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    return InterfaceTable<Class, Rows...>::Lookup(static_cast<Class*>(this), inIID, outInterface);
  }

 protected:
  explicit Implements(int32_t inInitialReferences) : mReferenceCount(inInitialReferences) {}
  ~Implements() override = default;

  // Every reference held; a snapshot, for tests and diagnostics.
  int32_t ReferenceCount() const { return mReferenceCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> mReferenceCount;
};

}  // namespace Quor
