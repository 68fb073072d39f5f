/* The benchmarks' converter: moves bulk data through the converter suite as
 * fast as a plug-in can, so what is measured is the host's side.
 *
 *   open  (selector 2): streams N synthesised bytes to the host in pieces of
 *                       1024 bytes, N being the decimal number in the file
 *                       name of the path it is given ("268435456.kbench");
 *   save  (selector 4): pulls the host's project until the more flag is 0,
 *                       keeps no copy, and fails (-1) unless it received
 *                       exactly the number of bytes named by the destination
 *                       path the same way;
 *   any selector it does not know returns 0 at once (the guard's benchmark
 *   calls it with one).
 *
 * KEELSON_BENCH_LOAD_TRACE names a file to which one line is appended each
 * time the library is loaded, so a scan can show which libraries it mapped.
 * Copies of this library under other names are distinct plug-ins. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ProjectConverterPlugin.h"

#if defined(_WIN32)
#include <windows.h>
#endif

static void AppendLoadTrace(void) {
  const char* path = getenv("KEELSON_BENCH_LOAD_TRACE");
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
#else
__attribute__((constructor)) static void TraceLoad(void) { AppendLoadTrace(); }
#endif

static void SetText(ProjectConverterChar16* outField, const char* inText) {
  for (size_t i = 0; inText[i] != '\0' && i + 1 < kProjectConverterTextUnits; ++i)
    outField[i] = (ProjectConverterChar16)(unsigned char)inText[i];
}

static int32_t FillInfo(ProjectConverterInfoRec* outInfo) {
  outInfo->canOpen = 1;
  SetText(outInfo->openFormatDescription, "Bench project");
  SetText(outInfo->openSupportedExtensions, "kbench");
  SetText(outInfo->openDisplayName, "Bench");
  outInfo->canSave = 1;
  SetText(outInfo->saveFormatDescription, "Bench project");
  SetText(outInfo->saveSupportedExtensions, "kbench");
  SetText(outInfo->saveDisplayName, "Bench");
  return kResultSuccess;
}

/* The decimal number that starts the last component of a path; 0 if none. */
static unsigned long long SizeFromPath(const ProjectConverterChar16* inPath) {
  const ProjectConverterChar16* name = inPath;
  for (const ProjectConverterChar16* p = inPath; *p != 0; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  unsigned long long size = 0;
  for (; *name >= '0' && *name <= '9'; ++name) size = size * 10 + (unsigned long long)(*name - '0');
  return size;
}

static const ProjectConverterSuite* AcquireSuite(const ProjectConverterServicesRec* inServices) {
  if (inServices == NULL || inServices->getBasicSuite == NULL) return NULL;
  const ZRBasicSuite* basic = inServices->getBasicSuite();
  const void* suite = NULL;
  if (basic == NULL || basic->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION, &suite) != 0)
    return NULL;
  return (const ProjectConverterSuite*)suite;
}

static void ReleaseSuite(const ProjectConverterServicesRec* inServices) {
  inServices->getBasicSuite()->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
}

/* What a converter produces, one piece at a time: a fixed pattern with the
 * piece's number in front, so no two pieces are alike. */
static uint8_t sPattern[kProjectConverterTransferBufferSize];

/* Copies a piece into the transfer buffer through the C library's memcpy.
 * The compiler would expand a copy of at most 1024 bytes inline (as `rep
 * movs` under GCC's generic x86-64 tuning), which costs more than the
 * library's vector loop; the less this plug-in costs, the more of what is
 * measured is the host's. */
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((noipa))
#endif
static void
CopyPiece(uint8_t* outBuffer, const uint8_t* inPiece, size_t inLength) {
  memcpy(outBuffer, inPiece, inLength);
}

static int32_t Open(ProjectConverterConvertRec* ioRecord) {
  const ProjectConverterSuite* suite = AcquireSuite(ioRecord->services);
  if (suite == NULL) return kResultError;
  if (sPattern[1] == 0) {
    for (size_t i = 0; i < sizeof sPattern; ++i) sPattern[i] = (uint8_t)(i * 7 + 1 + i / 251);
  }

  const unsigned long long total = SizeFromPath(ioRecord->filePath);
  uint8_t* buffer = ioRecord->transferBuffer;
  int32_t result = kResultSuccess;
  unsigned long long piece = 0;
  for (unsigned long long sent = 0; sent < total; ++piece) {
    const unsigned long long left = total - sent;
    const int32_t length = left < sizeof sPattern ? (int32_t)left : (int32_t)sizeof sPattern;
    CopyPiece(buffer, sPattern, (size_t)length);
    memcpy(buffer, &piece, length < (int32_t)sizeof piece ? (size_t)length : sizeof piece);
    if (suite->WriteProjectData(ioRecord->converter, length, buffer) != 0) {
      result = kResultError;
      break;
    }
    sent += (unsigned long long)length;
  }
  ReleaseSuite(ioRecord->services);
  return result;
}

static int32_t Save(ProjectConverterConvertRec* ioRecord) {
  const ProjectConverterSuite* suite = AcquireSuite(ioRecord->services);
  if (suite == NULL) return kResultError;

  const unsigned long long expected = SizeFromPath(ioRecord->filePath);
  unsigned long long received = 0;
  uint8_t more = 1;
  while (more) {
    int32_t count = 0;
    if (suite->ReadProjectData(ioRecord->converter, &more, &count, ioRecord->transferBuffer) != 0) break;
    received += (unsigned long long)count;
  }
  ReleaseSuite(ioRecord->services);
  return received == expected ? kResultSuccess : kResultError;
}

PROJECT_CONVERTER_ENTRY(selector, record) {
  switch (selector) {
    case kSelectorGetInfo:
      return FillInfo((ProjectConverterInfoRec*)record);
    case kSelectorOpen:
      return Open((ProjectConverterConvertRec*)record);
    case kSelectorSave:
      return Save((ProjectConverterConvertRec*)record);
    default:
      return kResultSuccess;
  }
}
