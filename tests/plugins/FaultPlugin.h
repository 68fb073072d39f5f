/* The fault plug-in's request: what a test asks its entry point to do. The
 * test passes a pointer to one as the record of any selector. */
#ifndef KEELSON_TEST_FAULT_PLUGIN_H
#define KEELSON_TEST_FAULT_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FaultPluginRequest {
  /* In that order: count the call, call the callback (if set), raise the
   * fault (a TestFaultKind; kFaultNone for none), return result. */
  int32_t fault;
  int32_t result;
  /* Host code the plug-in calls back into, with callbackArg. */
  void (*callback)(void* callbackArg);
  void* callbackArg;
  /* Set by the plug-in: how many times the entry point was entered with
   * this request, and the last selector it got. */
  int32_t calls;
  int32_t lastSelector;
} FaultPluginRequest;

#ifdef __cplusplus
}
#endif

#endif
