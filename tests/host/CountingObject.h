// A component object for tests that counts what is done to it: references
// added and dropped, lookups, and whether it has been destroyed. It
// implements ITestFace (and the root interface) but not ITestOtherFace.
#pragma once

#include <cstdint>

#include "Quor/QuorUnknown.h"

namespace hosttest {

class ITestFace : public Quor::QuorUnknown {
 public:
  // Differs from the id of ITestOtherFace in the last byte only, so a lookup that compared less
  // than the whole id would mix the two up.
  static constexpr velmar::utility::Guid kIID{0x1B0C5E77, 0x2F40, 0x4A1D, 0x9E, 0x61, 0x0C,
                                              0x3D,       0x8A,   0x52,   0x77, 0x01};
  virtual int32_t Answer() = 0;
};

class ITestOtherFace : public Quor::QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0x1B0C5E77, 0x2F40, 0x4A1D, 0x9E, 0x61, 0x0C,
                                              0x3D,       0x8A,   0x52,   0x77, 0x02};
};

// Lives outside the object, so a test can still read it after the object has deleted itself. It
// must outlive the object, whose destructor writes to it.
struct Counts {
  // The creator's own reference, which is not counted in addRefs.
  int32_t references = 1;
  int addRefs = 0;
  int releases = 0;
  int lookups = 0;
  bool destroyed = false;
};

class CountingObject final : public ITestFace {
 public:
  explicit CountingObject(Counts& ioCounts) : mCounts(ioCounts) {}
  ~CountingObject() override { mCounts.destroyed = true; }

  void AddRef() override {
    ++mCounts.addRefs;
    ++mCounts.references;
  }
  void Release() override {
    ++mCounts.releases;
    // Nothing may touch the object's members after this line.
    if (--mCounts.references == 0) delete this;
  }
  int32_t QueryInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    // Goes through LookupInterface, so a query also counts as a lookup; the reference is added
    // only when the status is not negative.
    int32_t status = LookupInterface(inIID, outInterface);
    if (status >= 0) AddRef();
    return status;
  }
  // Hands out the pointer without adding a reference. It writes to outInterface in each case, so
  // that must not be null.
  int32_t LookupInterface(const velmar::utility::Guid& inIID, void** outInterface) override {
    ++mCounts.lookups;
    if (inIID == ITestFace::kIID) {
      *outInterface = static_cast<ITestFace*>(this);
      return 0;
    }
    if (inIID == Quor::QuorUnknown::kIID) {
      *outInterface = static_cast<Quor::QuorUnknown*>(this);
      return 0;
    }
    *outInterface = nullptr;
    return Quor::kStatusNoSuchInterface;
  }
  int32_t Answer() override { return 42; }

 private:
  Counts& mCounts;
};

}  // namespace hosttest
