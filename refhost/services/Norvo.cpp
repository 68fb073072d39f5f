#include "Norvo.h"

#include "HostSwitches.h"

namespace Norvo {

bool GetIsHeadless() {
  refhost::HostSwitches::sHeadlessQueries.fetch_add(1, std::memory_order_relaxed);
  return refhost::HostSwitches::sHeadless.load(std::memory_order_relaxed);
}

}  // namespace Norvo
