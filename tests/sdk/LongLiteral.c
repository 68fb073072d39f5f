/* Compiles with FITS defined (29 characters); without it the literal has
 * 30 characters and PROJECT_CONVERTER_SET_TEXT must refuse it. */
#include "ProjectConverterPluginHelpers.h"

void set_name(ProjectConverterInfoRec* info);

void set_name(ProjectConverterInfoRec* info) {
#if defined(FITS)
  PROJECT_CONVERTER_SET_TEXT(info->openDisplayName, "twenty-nine characters, exact");
#else
  PROJECT_CONVERTER_SET_TEXT(info->openDisplayName, "thirty characters, one too man");
#endif
}
