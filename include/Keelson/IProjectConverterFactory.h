// The one converter factory of the process. Reach it through the component
// framework: Quor::CreateClassInstanceRef with the class id parsed from
// KEELSON_PROJECT_CONVERTER_FACTORY_CLASS_ID.
// Its module list is not locked: do not look up while plug-ins are still
// being added. Results that are interface references are given to the caller
// (see Quor/InterfaceRef.h).
#pragma once

#include <cstdint>
#include <vector>

#include "Keelson/IProjectConverter.h"
#include "Keelson/IProjectConverterModule.h"
#include "Quor/InterfaceRef.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

// Text of the factory's component class id.
#define KEELSON_PROJECT_CONVERTER_FACTORY_CLASS_ID "F3EE15AF-3734-4d0b-BBDA-B6C758CABCA0"

// Exclusive priority limit IsSupportedFileExtension searches with.
constexpr int32_t kSupportedExtensionPriorityLimit = 268435455;

class IProjectConverterFactory : public Quor::QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0xB76FF333, 0x2CF1, 0x4B26, 0x9D, 0x62, 0xF1,
                                              0x7C,       0xC5,   0xB4,   0x41, 0x50};

  // Gives, in outModules, a reference to each module of one direction
  // (kCanOpen or kCanSave), in the order added.
  virtual void GetConverterModules(int32_t inConverterType, std::vector<IProjectConverterModuleRef>& outModules) = 0;
  // Gives a converter for the module of highest priority below
  // inPriorityLimit whose open extensions contain inFileExtension; null if
  // none.
  virtual IProjectConverterRef CreateOpenConverterForExtension(const velmar::utility::UTF16String& inFileExtension,
                                                               int32_t inPriorityLimit) = 0;
  // Whether some converter opens the path's extension with a priority below
  // kSupportedExtensionPriorityLimit.
  virtual bool IsSupportedFileExtension(const velmar::utility::UTF16String& inFilePath) = 0;
  // Takes inConverterModule; gives a converter that holds it.
  virtual IProjectConverterRef CreateProjectConverter(IProjectConverterModuleRef inConverterModule) = 0;
};

using IProjectConverterFactoryRef = Quor::InterfaceRef<IProjectConverterFactory>;

}  // namespace ML
