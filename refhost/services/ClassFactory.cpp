/*
 * Keeps a table of classes by ID in the shared host state and creates instances from it.
 * Registration stores a creation function under the ID; instance creation looks it up later, so a
 * class must be registered first. Both touch the table only under the state's mutex.
 */
#include "Quor/ClassFactory.h"

#include <string>

#include "HostState.h"

namespace Quor {
namespace {

// The category every class of the stand-in framework belongs to.
constexpr velmar::utility::Guid kDefaultClassCategory{0x6B1E3C2A, 0x90D4, 0x4F7E, 0x8C, 0x35, 0x2A,
                                                      0x71,       0xE0,   0x4B,   0x9D, 0x16};

}  // namespace

int32_t ClassFactory::RegisterQuorClass(const velmar::utility::Guid& inClassID, const char* inClassIDName,
                                        const char* inClassName, ClassCreateFunc inCreate,
                                        ClassCategoriesFunc inCategories) {
  refhost::HostState& state = refhost::HostState::Get();
  // Runs before any change, so a throw here leaves table and event log untouched.
  state.ThrowIfRegistrationThrows("RegisterQuorClass");
  refhost::HostState::ClassEntry entry{inClassIDName != nullptr ? inClassIDName : "",
                                       inClassName != nullptr ? inClassName : "", inCreate, inCategories};
  // Built before the entry is moved into the table, which would leave its strings unspecified.
  std::string event = "RegisterQuorClass " + inClassID.AsUTF8String() + " " + entry.idName + " " + entry.className;
  std::lock_guard<std::mutex> lock(state.mMutex);
  // Registering an ID again replaces its earlier entry.
  state.mClasses[inClassID] = std::move(entry);
  state.AddEventLocked(std::move(event));
  return 0;
}

QuorUnknownRef CreateClassInstanceRef(const velmar::utility::Guid& inClassID) {
  // Stays null for an unknown ID or a null registered function; the caller then gets a
  // default-constructed reference.
  ClassCreateFunc create = nullptr;
  {
    refhost::HostState& state = refhost::HostState::Get();
    std::lock_guard<std::mutex> lock(state.mMutex);
    auto found = state.mClasses.find(inClassID);
    if (found != state.mClasses.end()) create = found->second.create;
  }
  QuorUnknownRef instance;
  // Run outside the lock: the creation function may call back into the host.
  if (create != nullptr) create(instance);
  return instance;
}

// Appends one category and keeps whatever the vector already holds.
void QuorGetClassCategories(std::vector<velmar::utility::Guid>& outCategories) {
  outCategories.push_back(kDefaultClassCategory);
}

}  // namespace Quor
