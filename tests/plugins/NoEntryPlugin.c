/*
 * A library in a plug-in folder that is not a converter: it exports no
 * entry point, only this unrelated function. Like the envelope plug-in it
 * appends a line to $KEELSON_TEST_LOAD_TRACE each time it is loaded, so a
 * test can tell whether a scan loaded it.
 */

#include <stdio.h>
#include <stdlib.h>

#include "ProjectConverterPlugin.h"

PROJECT_CONVERTER_EXPORT int NotAConverter(void);

int NotAConverter(void) { return 42; }

#if defined(__GNUC__) /* a load-time constructor; MinGW runs it from the DLL start-up too */
__attribute__((constructor)) static void AppendLoadTrace(void) {
  const char* path = getenv("KEELSON_TEST_LOAD_TRACE");
  if (path == NULL || *path == '\0') return;
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  fputs("loaded\n", file);
  fclose(file);
}
#endif
