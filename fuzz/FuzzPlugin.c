/*
 * The fuzz targets' plug-in: a converter whose answer to "what can you do"
 * is whatever record the target last handed it, byte for byte, with the
 * result the target chose. It never calls back into the host.
 *
 * State is this image's static data, set from the fuzzer's one thread
 * before each query; nothing here is thread-safe.
 */

#include <string.h>

#include "ProjectConverterPlugin.h"

PROJECT_CONVERTER_EXPORT void FuzzPlugin_SetInfo(const void* inRecord, int32_t inResult);

static ProjectConverterInfoRec gInfo;
static int32_t gResult;

/* Copies the record (sizeof(ProjectConverterInfoRec) bytes) for the next
 * queries; NULL leaves it zero. */
void FuzzPlugin_SetInfo(const void* inRecord, int32_t inResult) {
  if (inRecord != NULL) {
    memcpy(&gInfo, inRecord, sizeof gInfo);
  } else {
    memset(&gInfo, 0, sizeof gInfo);
  }
  gResult = inResult;
}

PROJECT_CONVERTER_ENTRY(selector, record) {
  switch (selector) {
    case kSelectorGetInfo:
      memcpy(record, &gInfo, sizeof gInfo);
      return gResult;
    case kSelectorShutdown:
      return kResultSuccess;
    default:
      /* Nothing to convert with. */
      return kResultError;
  }
}
