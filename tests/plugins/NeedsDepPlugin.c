/* A plug-in that imports HelperDepValue from helperdep, its own library
 * shipped beside it; NeedsDepValue returns what the dependency returns. */
#include "ProjectConverterPlugin.h"

int HelperDepValue(void);

PROJECT_CONVERTER_EXPORT int NeedsDepValue(void);

int NeedsDepValue(void) { return HelperDepValue(); }

PROJECT_CONVERTER_ENTRY(selector, record) {
  (void)selector;
  (void)record;
  return kResultError;
}
