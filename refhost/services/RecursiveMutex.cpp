/*
 * Forwards Lock and Unlock to the member mutex and ignores the label; each Lock needs one matching
 * Unlock.
 */
#include "velmar/threads/RecursiveMutex.h"

namespace velmar {
namespace threads {

RecursiveMutex::RecursiveMutex() = default;
RecursiveMutex::~RecursiveMutex() = default;

void RecursiveMutex::Lock(const char* /*inLabel*/) { mMutex.lock(); }

void RecursiveMutex::Unlock() { mMutex.unlock(); }

}  // namespace threads
}  // namespace velmar
