/* A library that a plug-in imports: it is loaded only as the plug-in's
 * dependency, found beside the plug-in. */
#include "ProjectConverterPlugin.h"

PROJECT_CONVERTER_EXPORT int HelperDepValue(void);

int HelperDepValue(void) { return 4711; }
