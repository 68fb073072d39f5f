// The converters that exist right now, so the suite can tell a handle of a
// converter that is gone (a plug-in thread that calls after its conversion
// returned and the application released the converter) from a live one
// without reading through it.
//
// A fixed open-addressing table of addresses, read without a lock: a lookup
// is a hash and one or two atomic loads, cheap enough for every piece of
// data. A converter adds itself when it is made and removes itself when it
// is destroyed. What it cannot catch: a call that races with the
// converter's destruction on another thread (the lookup succeeded just
// before), and a new converter made at the address of a destroyed one.
// When the table is full, converters made after that are not entered and
// the lookup no longer refuses addresses it does not know.
#pragma once

#include <cstdint>

namespace ML {

class ProjectConverterRegistry {
 public:
  static void Add(const void* inConverter);
  static void Remove(const void* inConverter);
  // Whether inConverter is (as far as the table can tell) a converter that
  // exists. Lock-free; any thread.
  static bool IsLive(const void* inConverter);
};

}  // namespace ML
