/*
 * Answers the headless query from a shared host switch, read on each call.
 */
#include "Norvo.h"

#include "HostSwitches.h"

namespace Norvo {

bool GetIsHeadless() { return refhost::HostSwitches::sHeadless.load(std::memory_order_relaxed); }

}  // namespace Norvo
