/*
 * Puts the switches and the fault filter's state back to their defaults one atomic at a time, so a
 * concurrent reader may see old and new values mixed.
 */
#include "HostSwitches.h"

namespace refhost {

void HostSwitches::Reset() {
  sHeadless.store(false);
  sLanguageID.store(kDefaultLanguageID);
  sMemoryLibraryFails.store(false);
  sRecycledMemoryFails.store(false);
  sPluginSuitesAvailable.store(true);
  sTransferByMemory.store(true);
  sFilterForced.store(false);
  sFilterDisposition.store(0);
  sFilterCallCount.store(0);
  sLastFilterCode.store(0);
}

}  // namespace refhost
