// A converter module's settings block: the bytes a plug-in's setup step
// handed back, which the module gives to the plug-in's later conversions
// (asked of the module with QueryInterface and
// IProjectConverterSettings::kIID). A host that runs the plug-in in another
// process takes the block there with each conversion and brings it back
// after, so the plug-in remembers its settings as it does in one process.
// Not locked, like the module: not while a conversion through the module
// runs.
#pragma once

#include <string>

#include "Quor/InterfaceRef.h"

namespace ML {

class IProjectConverterSettings : public Quor::QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0x25C5A0EA, 0x33F5, 0x4165, 0xBF, 0xE6, 0xE8,
                                              0x0B,       0x7C,   0x19,   0x25, 0xD3};

  // The block's bytes; empty when the plug-in has none.
  virtual void GetSettingsBlock(std::string& outBlock) = 0;
  // Replaces the block; empty bytes leave the module without one.
  virtual void SetSettingsBlock(const std::string& inBlock) = 0;
};

using IProjectConverterSettingsRef = Quor::InterfaceRef<IProjectConverterSettings>;

}  // namespace ML
