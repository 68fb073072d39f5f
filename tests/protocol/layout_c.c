/* The protocol layout as a C11 compiler lays it out; read by the C++ test. */

#include "layout_table.h"

#include <stddef.h>

static const ProtocolFieldLayout kFields[] = {PROTOCOL_FIELDS(PROTOCOL_MEASURE_FIELD)};
static const ProtocolValue kRecordSizes[] = {PROTOCOL_RECORDS(PROTOCOL_MEASURE_RECORD)};
static const ProtocolValue kConstants[] = {PROTOCOL_CONSTANTS(PROTOCOL_MEASURE_CONSTANT)};

ProtocolLayout ProtocolLayoutInC(void) {
  ProtocolLayout layout;
  layout.fields = kFields;
  layout.fieldCount = sizeof kFields / sizeof kFields[0];
  layout.recordSizes = kRecordSizes;
  layout.recordSizeCount = sizeof kRecordSizes / sizeof kRecordSizes[0];
  layout.constants = kConstants;
  layout.constantCount = sizeof kConstants / sizeof kConstants[0];
  layout.suiteName = PROJECT_CONVERTER_SUITE_NAME;
  layout.entryName = PROJECT_CONVERTER_ENTRY_NAME;
  return layout;
}

/* Declared here as a C plug-in's host would see it, without the header's
 * macro: a plain C function of the entry point's type. */
int32_t xProjectConverterEntry(int32_t selector, void* record);

int32_t ProtocolCallEntryFromC(int32_t selector, void* record) {
  PluginEntryFunc entry = xProjectConverterEntry;
  return entry(selector, record);
}
