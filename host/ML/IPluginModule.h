#pragma once

#include <cstdint>

#include "Quor/QuorUnknown.h"
#include "Quor/RegistryKey.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

// What a plug-in module factory makes for one plug-in library; the plug-in
// framework keeps it and has it cache its properties in the library's key.
class IPluginModule : public Quor::QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0x93A4108C, 0xA51F, 0x4E6B, 0xAE, 0xCE, 0x45,
                                              0xFA,       0x47,   0x51,   0xBA, 0xDD};

  virtual velmar::utility::UTF16String GetPluginType() = 0;
  // Stores the module's properties; outWritten becomes true once all are.
  virtual int32_t WriteProperties(Quor::RegistryKey& inKey, bool& outWritten) = 0;
  // Fills the module from stored properties.
  virtual int32_t ReadProperties(Quor::RegistryKey& inKey) = 0;
};

}  // namespace ML
