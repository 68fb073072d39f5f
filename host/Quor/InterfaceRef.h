// An owning reference to a component interface. It holds at most one
// reference and releases it when replaced or destroyed.
//
//   T   the type held;
//   I   the interface whose kIID is looked up when converting into this
//       reference. Both name the held interface in ordinary use.
//
// Adopting an existing reference and sharing one (adding a reference) are
// different constructors, so neither happens by accident.
//
// Every interface-reference parameter and result of the host's and the
// module's interfaces says which of three things happens to the reference:
//   takes    the callee takes over the reference passed in (an InterfaceRef
//            by value: move yours in, or pass a copy to keep your own);
//   gives    the caller receives a reference of its own, released when its
//            InterfaceRef goes;
//   borrows  a plain pointer or C++ reference, used only during the call;
//            whoever keeps the object longer adds a reference of its own.
#pragma once

#include <cstddef>
#include <utility>

#include "Quor/Exceptions.h"
#include "Quor/QuorUnknown.h"

namespace Quor {

template <class T, class I = T>
class InterfaceRef {
 public:
  struct AdoptTag {};
  struct ShareTag {};
  static constexpr AdoptTag kAdopt{};
  static constexpr ShareTag kShare{};

  InterfaceRef() noexcept : mPointer(nullptr) {}
  // Takes over the reference the caller holds on inPointer.
  InterfaceRef(T* inPointer, AdoptTag) noexcept : mPointer(inPointer) {}
  // Adds a reference of its own to inPointer.
  InterfaceRef(T* inPointer, ShareTag) : mPointer(inPointer) {
    if (mPointer != nullptr) mPointer->AddRef();
  }

  static InterfaceRef Adopt(T* inPointer) noexcept { return InterfaceRef(inPointer, kAdopt); }
  static InterfaceRef Share(T* inPointer) { return InterfaceRef(inPointer, kShare); }

  InterfaceRef(const InterfaceRef& inOther) : mPointer(inOther.mPointer) {
    if (mPointer != nullptr) mPointer->AddRef();
  }
  InterfaceRef(InterfaceRef&& inOther) noexcept : mPointer(inOther.mPointer) { inOther.mPointer = nullptr; }

  // Conversion from a reference to another interface: adds a reference to
  // the source, looks up I; on success this holds the result and owns that
  // added reference, on failure the added reference is released again.
  // A null source gives null without calling anything.
  template <class T2, class I2>
  InterfaceRef(const InterfaceRef<T2, I2>& inOther) : mPointer(nullptr) {
    T2* source = inOther.get();
    if (source == nullptr) return;
    source->AddRef();
    void* found = nullptr;
    if (source->LookupInterface(I::kIID, &found) >= 0 && found != nullptr) {
      mPointer = static_cast<T*>(static_cast<I*>(found));
    } else {
      source->Release();
    }
  }

  // Conversion from a temporary: looks up without adding a reference; on
  // success the source is emptied and its reference passes over, on failure
  // this is null and the source keeps its reference.
  template <class T2, class I2>
  InterfaceRef(InterfaceRef<T2, I2>&& inOther) : mPointer(nullptr) {
    T2* source = inOther.get();
    if (source == nullptr) return;
    void* found = nullptr;
    if (source->LookupInterface(I::kIID, &found) >= 0 && found != nullptr) {
      mPointer = static_cast<T*>(static_cast<I*>(found));
      inOther.detach();
    }
  }

  ~InterfaceRef() { reset(); }

  InterfaceRef& operator=(const InterfaceRef& inOther) {
    InterfaceRef(inOther).swap(*this);
    return *this;
  }
  InterfaceRef& operator=(InterfaceRef&& inOther) noexcept {
    InterfaceRef(std::move(inOther)).swap(*this);
    return *this;
  }

  void swap(InterfaceRef& inOther) noexcept { std::swap(mPointer, inOther.mPointer); }

  // Releases the held reference, if any.
  void reset() noexcept {
    T* old = mPointer;
    mPointer = nullptr;
    if (old != nullptr) old->Release();
  }

  // Gives up ownership without releasing; the caller now owns the reference.
  T* detach() noexcept {
    T* old = mPointer;
    mPointer = nullptr;
    return old;
  }

  T* get() const noexcept { return mPointer; }
  // Compared with NULL or nullptr as a plain pointer would be.
  bool operator==(std::nullptr_t) const noexcept { return mPointer == nullptr; }
  bool operator!=(std::nullptr_t) const noexcept { return mPointer != nullptr; }
  explicit operator bool() const noexcept { return mPointer != nullptr; }

  // Using a null reference raises NullInterfaceException.
  T* operator->() const {
    if (mPointer == nullptr) throw NullInterfaceException();
    return mPointer;
  }
  T& operator*() const {
    if (mPointer == nullptr) throw NullInterfaceException();
    return *mPointer;
  }

 private:
  T* mPointer;
};

}  // namespace Quor
