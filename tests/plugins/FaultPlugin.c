/* A converter plug-in that does what the test's request says: return a
 * result, call back into the host, or fault. */

#include "FaultPlugin.h"

#include <stddef.h>

#include "Faults.h"
#include "ProjectConverterPlugin.h"

PROJECT_CONVERTER_ENTRY(selector, record) {
  FaultPluginRequest* request = (FaultPluginRequest*)record;
  if (request == NULL) return kResultSuccess;
  request->calls += 1;
  request->lastSelector = selector;
  if (request->callback != NULL) request->callback(request->callbackArg);
#if defined(_WIN32)
  if (request->fault == kFaultCaughtByPlugin) TestFaultAndRecover(&request->result);
#endif
  TestRaiseFault(request->fault);
  return request->result;
}
