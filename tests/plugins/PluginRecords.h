/* What the test plug-ins share for filling the host's records: texts into
 * fixed fields, the host-function table of a record's services, and the
 * SDK error text. */
#ifndef KEELSON_TEST_PLUGIN_RECORDS_H
#define KEELSON_TEST_PLUGIN_RECORDS_H

#include "ProjectConverterPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* inText (UTF-8 of up to three bytes a character; any other byte as it is)
 * into a fixed text field, cut short to keep its NUL. */
void TestSetText(ProjectConverterChar16* outField, const char* inText);

/* The host-function table of a record's services; NULL without services. */
const ProjectConverterHostFuncs* TestHostFuncs(const ProjectConverterServicesRec* inServices);

/* inText (as TestSetText reads it, up to 255 units) as the SDK error text,
 * through the host-function table when the host gave one. */
void TestSetErrorText(const ProjectConverterServicesRec* inServices, const char* inText);

#ifdef __cplusplus
}
#endif

#endif
