/* A converter that faults (a store through address 0) whenever it is asked
 * what it can do. */
#include "Faults.h"
#include "ProjectConverterPlugin.h"

PROJECT_CONVERTER_ENTRY(selector, record) {
  (void)record;
  if (selector == kSelectorGetInfo) TestRaiseFault(kFaultNullWrite);
  return kResultError;
}
