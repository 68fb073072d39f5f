/* A small converter steered through environment variables, for tests that
 * run the host as a separate process:
 *
 *   KEELSON_TEST_LOAD_TRACE   file to which one line is appended each time
 *                             the library is loaded (shows whether a scan
 *                             loaded it at all)
 *   KEELSON_TEST_OPEN_RESULT  result of the open selector (default 0)
 *   KEELSON_TEST_SAVE_RESULT  result of the save selector (default 0)
 *   KEELSON_TEST_ERROR_TEXT   SDK error text set before a negative result
 *   KEELSON_TEST_NO_DATA      when set, open and save succeed without moving
 *                             any data: nothing delivered, no file written
 *   KEELSON_TEST_CRASH_ON_OPEN  an address in the first page (say 16): the
 *                             open selector writes there and faults
 *   KEELSON_TEST_NAME         display name and description of both
 *                             directions, UTF-8 (default "Envelope")
 *
 * It opens and saves ".envp" files: an open streams the file's bytes to the
 * host unchanged; a save copies the host's bytes into the file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "PluginRecords.h"
#include "ProjectConverterPlugin.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(_WIN32)
static void AppendLoadTrace(void) {
#else
__attribute__((constructor)) static void AppendLoadTrace(void) {
#endif
  const char* path = getenv("KEELSON_TEST_LOAD_TRACE");
  if (path == NULL || *path == '\0') return;
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  fputs("loaded\n", file);
  fclose(file);
}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE inInstance, DWORD inReason, LPVOID inReserved) {
  (void)inInstance;
  (void)inReserved;
  if (inReason == DLL_PROCESS_ATTACH) AppendLoadTrace();
  return TRUE;
}
#endif

static int32_t ResultFromEnvironment(const char* inName) {
  const char* text = getenv(inName);
  return text == NULL ? 0 : (int32_t)strtol(text, NULL, 10);
}

/* Opens a UTF-16 path: converted to UTF-8 (POSIX) or used as is (Windows). */
static FILE* OpenPath(const ProjectConverterChar16* inPath, const char* inMode) {
#if defined(_WIN32)
  wchar_t mode[8] = {0};
  for (size_t i = 0; inMode[i] != '\0' && i < 7; ++i) mode[i] = (wchar_t)inMode[i];
  return _wfopen((const wchar_t*)inPath, mode);
#else
  char path[4096];
  size_t n = 0;
  for (size_t i = 0; inPath[i] != 0 && n + 4 < sizeof path; ++i) {
    uint32_t c = inPath[i];
    if (c >= 0xD800 && c <= 0xDBFF && inPath[i + 1] >= 0xDC00 && inPath[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (inPath[i + 1] - 0xDC00);
      ++i;
    }
    /* A byte of a name that is not UTF-8, as the host hands it over. */
    if (c >= 0xDC80 && c <= 0xDCFF) {
      path[n++] = (char)(c - 0xDC00);
    } else if (c < 0x80) {
      path[n++] = (char)c;
    } else if (c < 0x800) {
      path[n++] = (char)(0xC0 | (c >> 6));
      path[n++] = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      path[n++] = (char)(0xE0 | (c >> 12));
      path[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
      path[n++] = (char)(0x80 | (c & 0x3F));
    } else {
      path[n++] = (char)(0xF0 | (c >> 18));
      path[n++] = (char)(0x80 | ((c >> 12) & 0x3F));
      path[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
      path[n++] = (char)(0x80 | (c & 0x3F));
    }
  }
  path[n] = '\0';
  return fopen(path, inMode);
#endif
}

static const ProjectConverterSuite* AcquireSuite(const ProjectConverterServicesRec* inServices) {
  const void* suite = NULL;
  if (inServices->getBasicSuite()->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION,
                                                &suite) != 0)
    return NULL;
  return (const ProjectConverterSuite*)suite;
}

static int32_t Fail(const ProjectConverterServicesRec* inServices, int32_t inResult) {
  const char* text = getenv("KEELSON_TEST_ERROR_TEXT");
  if (inResult < 0 && text != NULL) TestSetErrorText(inServices, text);
  return inResult;
}

static int32_t Open(ProjectConverterConvertRec* ioRecord) {
  const int32_t result = ResultFromEnvironment("KEELSON_TEST_OPEN_RESULT");
  if (result != 0) return Fail(ioRecord->services, result);
  if (getenv("KEELSON_TEST_NO_DATA") != NULL) return 0;
  const char* crashAddress = getenv("KEELSON_TEST_CRASH_ON_OPEN");
  if (crashAddress != NULL) *(volatile int*)(uintptr_t)strtoull(crashAddress, NULL, 10) = 1;
  const ProjectConverterSuite* suite = AcquireSuite(ioRecord->services);
  FILE* file = OpenPath(ioRecord->filePath, "rb");
  if (suite == NULL || file == NULL) {
    if (file != NULL) fclose(file);
    return -1;
  }
  size_t n;
  while ((n = fread(ioRecord->transferBuffer, 1, kProjectConverterTransferBufferSize, file)) > 0) {
    if (suite->WriteProjectData(ioRecord->converter, (int32_t)n, ioRecord->transferBuffer) != 0) break;
  }
  fclose(file);
  ioRecord->services->getBasicSuite()->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
  return 0;
}

static int32_t Save(ProjectConverterConvertRec* ioRecord) {
  const int32_t result = ResultFromEnvironment("KEELSON_TEST_SAVE_RESULT");
  if (result != 0) return Fail(ioRecord->services, result);
  if (getenv("KEELSON_TEST_NO_DATA") != NULL) return 0;
  const ProjectConverterSuite* suite = AcquireSuite(ioRecord->services);
  FILE* file = OpenPath(ioRecord->filePath, "wb");
  if (suite == NULL || file == NULL) {
    if (file != NULL) fclose(file);
    return -1;
  }
  uint8_t more = 1;
  int32_t count = 0;
  while (more && suite->ReadProjectData(ioRecord->converter, &more, &count, ioRecord->transferBuffer) == 0)
    fwrite(ioRecord->transferBuffer, 1, (size_t)count, file);
  fclose(file);
  ioRecord->services->getBasicSuite()->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
  return 0;
}

PROJECT_CONVERTER_ENTRY(selector, record) {
  switch (selector) {
    case kSelectorGetInfo: {
      ProjectConverterInfoRec* info = (ProjectConverterInfoRec*)record;
      const char* name = getenv("KEELSON_TEST_NAME");
      info->canOpen = 1;
      TestSetText(info->openFormatDescription, name != NULL ? name : "Test envelope (*.envp)");
      TestSetText(info->openSupportedExtensions, "*.envp");
      TestSetText(info->openDisplayName, name != NULL ? name : "Envelope");
      info->canSave = 1;
      TestSetText(info->saveFormatDescription, name != NULL ? name : "Test envelope (*.envp)");
      TestSetText(info->saveSupportedExtensions, "*.envp");
      TestSetText(info->saveDisplayName, name != NULL ? name : "Envelope");
      info->openPriority = 10;
      return kResultSuccess;
    }
    case kSelectorOpen:
      return Open((ProjectConverterConvertRec*)record);
    case kSelectorSave:
      return Save((ProjectConverterConvertRec*)record);
    case kSelectorShutdown:
      return kResultSuccess;
    default:
      return kResultError;
  }
}
