// The bytes an open has handed over so far, seen where the converter keeps
// them (asked of the converter with QueryInterface and
// IConvertedDataView::kIID), for a host that passes them on without a copy
// of its own, such as a plug-in host process writing them into a file.
#pragma once

#include <cstdint>

#include "Quor/InterfaceRef.h"

namespace ML {

class IConvertedDataView : public Quor::QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0x39D2B17A, 0x32EF, 0x4E28, 0xBF, 0x0F, 0xC2,
                                              0x53,       0x76,   0xA9,   0x64, 0x04};

  // What GetConvertedData would copy: valid until the converter's next open
  // or its release, and not while an open runs.
  virtual void ViewConvertedData(const char*& outBytes, uint64_t& outSize) = 0;
};

using IConvertedDataViewRef = Quor::InterfaceRef<IConvertedDataView>;

}  // namespace ML
