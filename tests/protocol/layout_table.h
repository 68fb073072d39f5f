/*
 * The plug-in protocol's layout, written out once, independently of the
 * header's own compile-time checks. Both the C and the C++ translation unit
 * of the layout test expand these lists, so the two languages are measured
 * against the same numbers.
 *
 * Shared by C and C++; keep it plain C.
 */

#ifndef KEELSON_TESTS_PROTOCOL_LAYOUT_TABLE_H
#define KEELSON_TESTS_PROTOCOL_LAYOUT_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include "ProjectConverterPlugin.h"

/* X(record, field, offset, width): every field, reserved ranges included, of
 * every fixed-layout type a plug-in and the host share. */
#define PROTOCOL_FIELDS(X)                                     \
  X(ProjectConverterInfoRec, canOpen, 0, 1)                    \
  X(ProjectConverterInfoRec, reserved1, 1, 1)                  \
  X(ProjectConverterInfoRec, openFormatDescription, 2, 60)     \
  X(ProjectConverterInfoRec, openSupportedExtensions, 62, 60)  \
  X(ProjectConverterInfoRec, openDisplayName, 122, 60)         \
  X(ProjectConverterInfoRec, openHasSetup, 182, 1)             \
  X(ProjectConverterInfoRec, canSave, 183, 1)                  \
  X(ProjectConverterInfoRec, saveFormatDescription, 184, 60)   \
  X(ProjectConverterInfoRec, saveSupportedExtensions, 244, 60) \
  X(ProjectConverterInfoRec, saveDisplayName, 304, 60)         \
  X(ProjectConverterInfoRec, saveHasSetup, 364, 1)             \
  X(ProjectConverterInfoRec, reserved365, 365, 3)              \
  X(ProjectConverterInfoRec, openPriority, 368, 4)             \
  X(ProjectConverterSetupRec, filePath, 0, 8)                  \
  X(ProjectConverterSetupRec, context, 8, 8)                   \
  X(ProjectConverterSetupRec, services, 16, 8)                 \
  X(ProjectConverterSetupRec, setupData, 24, 8)                \
  X(ProjectConverterSetupRec, reserved32, 32, 4)               \
  X(ProjectConverterSetupRec, languageID, 36, 2)               \
  X(ProjectConverterSetupRec, reserved38, 38, 2)               \
  X(ProjectConverterConvertRec, converter, 0, 8)               \
  X(ProjectConverterConvertRec, filePath, 8, 8)                \
  X(ProjectConverterConvertRec, transferBuffer, 16, 8)         \
  X(ProjectConverterConvertRec, transferBufferSize, 24, 4)     \
  X(ProjectConverterConvertRec, reserved28, 28, 4)             \
  X(ProjectConverterConvertRec, services, 32, 8)               \
  X(ProjectConverterConvertRec, setupData, 40, 8)              \
  X(ProjectConverterConvertRec, reserved48, 48, 4)             \
  X(ProjectConverterConvertRec, languageID, 52, 2)             \
  X(ProjectConverterConvertRec, allowUI, 54, 1)                \
  X(ProjectConverterConvertRec, guidText, 55, 37)              \
  X(ProjectConverterConvertRec, reserved92, 92, 4)             \
  X(ProjectConverterServicesRec, getBasicSuite, 0, 8)          \
  X(ProjectConverterServicesRec, hostFuncs, 8, 8)              \
  X(ZRBasicSuite, AcquireSuite, 0, 8)                          \
  X(ZRBasicSuite, ReleaseSuite, 8, 8)                          \
  X(ProjectConverterSuite, WriteProjectData, 0, 8)             \
  X(ProjectConverterSuite, ReadProjectData, 8, 8)              \
  X(ProjectConverterHostFuncs, CvNewPtr, 0, 8)                 \
  X(ProjectConverterHostFuncs, CvNewPtrClear, 8, 8)            \
  X(ProjectConverterHostFuncs, CvGetPtrSize, 16, 8)            \
  X(ProjectConverterHostFuncs, CvDisposePtr, 24, 8)            \
  X(ProjectConverterHostFuncs, SetSDKErrorString, 32, 8)       \
  X(ProjectConverterHostFuncs, reserved40, 40, 56)

/* X(record, size) */
#define PROTOCOL_RECORDS(X)          \
  X(ProjectConverterInfoRec, 372)    \
  X(ProjectConverterSetupRec, 40)    \
  X(ProjectConverterConvertRec, 96)  \
  X(ProjectConverterServicesRec, 16) \
  X(ZRBasicSuite, 16)                \
  X(ProjectConverterSuite, 16)       \
  X(ProjectConverterHostFuncs, 96)

/* The statuses as the signed 32-bit values the host returns: the bit pattern
 * minus 2^32. */
#define PROTOCOL_NEGATIVE_32(bits) ((int64_t)(bits)-INT64_C(0x100000000))

/* X(name, value) */
#define PROTOCOL_CONSTANTS(X)                                                 \
  X(kSelectorGetInfo, 0)                                                      \
  X(kSelectorOpenSetup, 1)                                                    \
  X(kSelectorOpen, 2)                                                         \
  X(kSelectorSaveSetup, 3)                                                    \
  X(kSelectorSave, 4)                                                         \
  X(kSelectorShutdown, 7)                                                     \
  X(kCanOpen, 1)                                                              \
  X(kCanSave, 2)                                                              \
  X(kResultSuccess, 0)                                                        \
  X(kResultCancel, 1)                                                         \
  X(kResultError, -1)                                                         \
  X(PROJECT_CONVERTER_STATUS_CANCELLED, PROTOCOL_NEGATIVE_32(0xA00F0007))     \
  X(PROJECT_CONVERTER_SUITE_BAD_PARAMETER, PROTOCOL_NEGATIVE_32(0x80000001))  \
  X(PROJECT_CONVERTER_SUITE_NO_SOURCE_DATA, PROTOCOL_NEGATIVE_32(0x80000003)) \
  X(PROJECT_CONVERTER_SUITE_VERSION, 1)                                       \
  X(kProjectConverterTextUnits, 30)                                           \
  X(kProjectConverterTransferBufferSize, 1024)                                \
  X(kProjectConverterGuidTextSize, 37)                                        \
  X(kHostFuncCvNewPtr, 0)                                                     \
  X(kHostFuncCvNewPtrClear, 1)                                                \
  X(kHostFuncCvGetPtrSize, 2)                                                 \
  X(kHostFuncCvDisposePtr, 3)                                                 \
  X(kHostFuncSetSDKErrorString, 4)                                            \
  X(kHostFuncCount, 12)

#define PROTOCOL_SUITE_NAME_TEXT "Calvane Project Converter Suite"
#define PROTOCOL_ENTRY_NAME_TEXT "xProjectConverterEntry"

/* One field as a translation unit compiled it, next to the table's value. */
typedef struct ProtocolFieldLayout {
  const char* record;
  const char* field;
  size_t offset;
  size_t width;
  size_t expectedOffset;
  size_t expectedWidth;
} ProtocolFieldLayout;

typedef struct ProtocolValue {
  const char* name;
  int64_t value;
  int64_t expected;
} ProtocolValue;

typedef struct ProtocolLayout {
  const ProtocolFieldLayout* fields;
  size_t fieldCount;
  const ProtocolValue* recordSizes;
  size_t recordSizeCount;
  const ProtocolValue* constants;
  size_t constantCount;
  const char* suiteName;
  const char* entryName;
} ProtocolLayout;

/* Expansions shared by both languages, so both measure the same way. The
 * member's width is taken through a null pointer inside sizeof, which is not
 * evaluated. */
#define PROTOCOL_MEASURE_FIELD(record, field, offset, width) \
  {#record, #field, offsetof(record, field), sizeof(((record*)0)->field), (offset), (width)},
#define PROTOCOL_MEASURE_RECORD(record, size) {#record, (int64_t)sizeof(record), (size)},
#define PROTOCOL_MEASURE_CONSTANT(name, value) {#name, (int64_t)(name), (value)},

#ifdef __cplusplus
extern "C" {
#endif

/* The layout as the C translation unit (C11) sees it. */
ProtocolLayout ProtocolLayoutInC(void);

/* Calls xProjectConverterEntry from C through a PluginEntryFunc. The entry
 * point itself is defined in the C++ translation unit with
 * PROJECT_CONVERTER_ENTRY, so this links only if that macro gives it C
 * linkage. */
int32_t ProtocolCallEntryFromC(int32_t selector, void* record);

#ifdef __cplusplus
}
#endif

#endif /* KEELSON_TESTS_PROTOCOL_LAYOUT_TABLE_H */
