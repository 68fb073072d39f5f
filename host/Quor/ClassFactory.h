// The component framework's class registry.
#pragma once

#include <cstdint>
#include <vector>

#include "HostAPI.h"
#include "Quor/InterfaceRef.h"
#include "velmar/utility/Guid.h"

namespace Quor {

using QuorUnknownRef = InterfaceRef<QuorUnknown>;

// Gives, in outInstance, a reference to a new (or shared) instance of the
// class.
using ClassCreateFunc = void (*)(QuorUnknownRef& outInstance);
// Fills the given vector with the class's categories.
using ClassCategoriesFunc = void (*)(std::vector<velmar::utility::Guid>& outCategories);

class HOST_API ClassFactory {
 public:
  // Later CreateClassInstanceRef calls with inClassID run inCreate. A second
  // registration of the same id replaces the first. The result is a status.
  static int32_t RegisterQuorClass(const velmar::utility::Guid& inClassID, const char* inClassIDName,
                                   const char* inClassName, ClassCreateFunc inCreate, ClassCategoriesFunc inCategories);
};

// Gives a root reference to an instance of the registered class; null when the
// class is unknown or its creation function made nothing. Exceptions from
// the creation function pass to the caller.
HOST_API QuorUnknownRef CreateClassInstanceRef(const velmar::utility::Guid& inClassID);

// The framework's default categories for a class.
HOST_API void QuorGetClassCategories(std::vector<velmar::utility::Guid>& outCategories);

}  // namespace Quor
