/*
 * Answers from a switch whether the host is headless, after counting the query for the process and
 * the calling thread.
 */
#include "Norvo.h"

#include "HostSwitches.h"

namespace refhost {
void CountHeadlessQuery();  // PluginCrashes.cpp
}  // namespace refhost

namespace Norvo {

bool GetIsHeadless() {
  refhost::CountHeadlessQuery();
  return refhost::HostSwitches::sHeadless.load(std::memory_order_relaxed);
}

}  // namespace Norvo
