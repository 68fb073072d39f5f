// How far a converter's conversion has come, asked of the converter
// (QueryInterface with IConversionProgress::kIID) from any thread while the
// conversion runs on another. Counts only: the answer is never a lock
// taken, and it may be a moment old.
#pragma once

#include <cstdint>

#include "Quor/InterfaceRef.h"

namespace ML {

class IConversionProgress : public Quor::QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0x1D9E57FF, 0xF320, 0x4264, 0xBF, 0x41, 0x3D,
                                              0x55,       0x29,   0x3B,   0xD2, 0x1B};

  // outDelivered: the bytes of the opened project the plug-in has handed
  // over so far (every open of this converter). outSourceRead and
  // outSourceSize: the bytes of the host's project the plug-in has read in
  // the running or last save, and the project's size; both 0 before any
  // save, and the size 0 for a source that cannot tell it (a FIFO).
  virtual void GetProgress(uint64_t& outDelivered, uint64_t& outSourceRead, uint64_t& outSourceSize) = 0;
};

using IConversionProgressRef = Quor::InterfaceRef<IConversionProgress>;

}  // namespace ML
