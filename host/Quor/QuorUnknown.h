// The root interface of the component framework. Every interface derives
// from it and appends its own operations after these five.
#pragma once

#include <cstdint>

#include "velmar/utility/Guid.h"

namespace Quor {

// Status of a lookup for an interface the object does not implement.
constexpr int32_t kStatusNoSuchInterface = static_cast<int32_t>(0xA00A0001u);

class QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0x4F9CB3F7, 0xC5DF, 0x4F33, 0xB5, 0xA5, 0x78,
                                              0x4C,       0xDF,   0x9C,   0x3F, 0xB9};

  virtual void AddRef() = 0;
  // Drops one reference; the object goes away with its last one.
  virtual void Release() = 0;
  virtual ~QuorUnknown() = default;
  // As LookupInterface, but gives a reference to the result on success.
  virtual int32_t QueryInterface(const velmar::utility::Guid& inIID, void** outInterface) = 0;
  // Sets *outInterface to the face for inIID, borrowed (no reference added),
  // and returns 0, or sets it to null and returns a negative status.
  virtual int32_t LookupInterface(const velmar::utility::Guid& inIID, void** outInterface) = 0;
};

}  // namespace Quor
