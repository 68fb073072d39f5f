/* A converter configured by a text file beside the library: for a library
 * at PATH, PATH.conf holds "key=value" lines. Copies of the one library
 * with different files are different converters, so a test can lay out a
 * plug-in folder of converters that compete for an extension, or plant one
 * defect in an otherwise sound converter.
 *
 *   name=Alpha               display name of both directions (default "Config")
 *   open=1  save=1           which directions it offers (default both)
 *   extensions=*.cfgp        extension list of both directions
 *   description=...          format description (default "Config test (<extensions>)")
 *   priority=10              open priority
 *   stamp=1                  an open delivers "<name>\n" before the payload, a
 *                            save writes it after the magic
 *   lenient=1                a file without the magic, but not empty, opens
 *                            as its bytes, as a plain-text format would
 *   defect=NAME              one planted fault: unterminated-name,
 *                            filter-mismatch, piece-1025, no-data,
 *                            leak-block, hang-open, crash-open, crash-save,
 *                            crash-open-setup (an open setup step that
 *                            faults), accept-missing (success, and no data,
 *                            for a file that does not exist); and what an
 *                            open leaves changed of the process: chdir
 *                            (the working folder one up), umask0, locale
 *                            (C.UTF-8), redirect-stdout (to the file it
 *                            opens), fsize (RLIMIT_FSIZE lowered),
 *                            signal-handler (one for SIGUSR1), thread-left
 *                            (a thread that sleeps on), thread-fault-after
 *                            (a thread that faults once the open returned)
 *   wait-for=PATH            an open first makes PATH.started, then waits (up
 *                            to 10 s) until PATH exists, and fails if it never does
 *   overlap-check=1          an open fails when it is entered while another
 *                            call of this library runs (it takes 5 ms)
 *
 * Files: "CFGP\n" then the payload. An open delivers the payload, a save
 * writes the magic and the host's bytes. Anything without the magic fails
 * with an error text (unless lenient). */
#if !defined(_WIN32) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE /* dladdr */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Faults.h"
#include "PluginRecords.h"
#include "ProjectConverterPlugin.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

#define MAGIC "CFGP\n"
#define MAGIC_SIZE 5

typedef struct Config {
  char name[64];
  char extensions[64];
  char description[96];
  int canOpen, canSave, priority, stamp, lenient, overlapCheck;
  char defect[64];
  char waitFor[1024];
} Config;

static Config sConfig;
static int sLoaded;

static void Copy(char* outText, size_t inSize, const char* inValue) {
  size_t n = strlen(inValue);
  while (n > 0 && (inValue[n - 1] == '\n' || inValue[n - 1] == '\r')) --n;
  if (n >= inSize) n = inSize - 1;
  memcpy(outText, inValue, n);
  outText[n] = '\0';
}

static FILE* OpenConfig(void) {
#if defined(_WIN32)
  HMODULE self = NULL;
  wchar_t path[32768];
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCWSTR)(void*)&OpenConfig, &self))
    return NULL;
  DWORD n = GetModuleFileNameW(self, path, 32768 - 8);
  if (n == 0) return NULL;
  wcscpy(path + n, L".conf");
  return _wfopen(path, L"rb");
#else
  Dl_info info;
  char path[4096];
  if (dladdr((void*)&OpenConfig, &info) == 0 || info.dli_fname == NULL) return NULL;
  snprintf(path, sizeof path, "%s.conf", info.dli_fname);
  return fopen(path, "rb");
#endif
}

static const Config* Configuration(void) {
  if (sLoaded) return &sConfig;
  sLoaded = 1;
  Copy(sConfig.name, sizeof sConfig.name, "Config");
  Copy(sConfig.extensions, sizeof sConfig.extensions, "*.cfgp");
  sConfig.canOpen = 1;
  sConfig.canSave = 1;
  sConfig.priority = 10;
  FILE* file = OpenConfig();
  char line[256];
  while (file != NULL && fgets(line, sizeof line, file) != NULL) {
    char* value = strchr(line, '=');
    if (value == NULL) continue;
    *value++ = '\0';
    if (strcmp(line, "name") == 0) Copy(sConfig.name, sizeof sConfig.name, value);
    if (strcmp(line, "extensions") == 0) Copy(sConfig.extensions, sizeof sConfig.extensions, value);
    if (strcmp(line, "description") == 0) Copy(sConfig.description, sizeof sConfig.description, value);
    if (strcmp(line, "open") == 0) sConfig.canOpen = atoi(value);
    if (strcmp(line, "save") == 0) sConfig.canSave = atoi(value);
    if (strcmp(line, "priority") == 0) sConfig.priority = atoi(value);
    if (strcmp(line, "stamp") == 0) sConfig.stamp = atoi(value);
    if (strcmp(line, "lenient") == 0) sConfig.lenient = atoi(value);
    if (strcmp(line, "defect") == 0) Copy(sConfig.defect, sizeof sConfig.defect, value);
    if (strcmp(line, "wait-for") == 0) Copy(sConfig.waitFor, sizeof sConfig.waitFor, value);
    if (strcmp(line, "overlap-check") == 0) sConfig.overlapCheck = atoi(value);
  }
  if (file != NULL) fclose(file);
  if (sConfig.description[0] == '\0')
    snprintf(sConfig.description, sizeof sConfig.description, "Config test (%s)", sConfig.extensions);
  return &sConfig;
}

static int Defect(const char* inName) { return strcmp(Configuration()->defect, inName) == 0; }

static FILE* OpenPath(const ProjectConverterChar16* inPath, const char* inMode) {
#if defined(_WIN32)
  wchar_t mode[8] = {0};
  for (size_t i = 0; inMode[i] != '\0' && i < 7; ++i) mode[i] = (wchar_t)inMode[i];
  return _wfopen((const wchar_t*)inPath, mode);
#else
  /* The tests use ASCII paths only. */
  char path[4096];
  size_t n = 0;
  for (; inPath[n] != 0 && n + 1 < sizeof path; ++n) path[n] = (char)inPath[n];
  path[n] = '\0';
  return fopen(path, inMode);
#endif
}

static int32_t Fail(const ProjectConverterServicesRec* inServices, const char* inText) {
  TestSetErrorText(inServices, inText);
  return kResultError;
}

static const ProjectConverterSuite* Suite(const ProjectConverterServicesRec* inServices) {
  const void* suite = NULL;
  if (inServices->getBasicSuite()->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION,
                                                &suite) != 0)
    return NULL;
  return (const ProjectConverterSuite*)suite;
}

static void Release(const ProjectConverterServicesRec* inServices) {
  inServices->getBasicSuite()->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
}

static void Pause(unsigned inMilliseconds) {
#if defined(_WIN32)
  Sleep(inMilliseconds);
#else
  struct timespec pause = {(time_t)(inMilliseconds / 1000), (long)(inMilliseconds % 1000) * 1000000L};
  nanosleep(&pause, NULL);
#endif
}

static void Hang(void) {
  for (;;) Pause(1000);
}

/* Whether the file exists yet, for a test that hands the plug-in a signal
 * from outside. */
static int Exists(const char* inPath) {
  FILE* file = fopen(inPath, "rb");
  if (file != NULL) fclose(file);
  return file != NULL;
}

static volatile int sInside;

/* Set once an open has returned, for the thread of thread-fault-after. */
static volatile int sOpenReturned;

#if defined(_WIN32)
static DWORD WINAPI LeftThread(LPVOID inFault) {
#else
static void OnSignal(int inSignal) { (void)inSignal; }

static void* LeftThread(void* inFault) {
#endif
  if (inFault != NULL) {
    while (!sOpenReturned) Pause(1);
    Pause(20);
    TestRaiseFault(kFaultNullWrite);
  }
  Hang();
  return 0;
}

static void StartThread(int inFault) {
  void* fault = inFault ? (void*)&sOpenReturned : NULL;
#if defined(_WIN32)
  HANDLE thread = CreateThread(NULL, 0, LeftThread, fault, 0, NULL);
  if (thread != NULL) CloseHandle(thread);
#else
  pthread_t thread;
  if (pthread_create(&thread, NULL, LeftThread, fault) == 0) pthread_detach(thread);
#endif
}

/* The defects that change what the whole process shares. */
static void ChangeProcessState(const ProjectConverterConvertRec* inRecord) {
  if (Defect("chdir")) {
#if defined(_WIN32)
    SetCurrentDirectoryW(L"..");
#else
    if (chdir("..") != 0) return;
#endif
  }
  if (Defect("redirect-stdout")) {
    FILE* file = OpenPath(inRecord->filePath, "rb");
    if (file == NULL) return;
#if defined(_WIN32)
    _dup2(_fileno(file), 1);
#else
    dup2(fileno(file), 1);
#endif
    fclose(file);
  }
  if (Defect("thread-left")) StartThread(0);
  if (Defect("thread-fault-after")) StartThread(1);
#if !defined(_WIN32)
  if (Defect("umask0")) umask(0);
  if (Defect("locale")) setlocale(LC_ALL, "C.UTF-8");
  if (Defect("fsize")) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
      limit.rlim_cur = (rlim_t)1 << 40;
      if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) limit.rlim_cur = limit.rlim_max - 1;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
  }
  if (Defect("signal-handler")) signal(SIGUSR1, OnSignal);
#endif
}

static int32_t Open(ProjectConverterConvertRec* ioRecord) {
  const ProjectConverterServicesRec* services = ioRecord->services;
  const Config* config = Configuration();
  if (Defect("hang-open")) Hang();
  if (Defect("crash-open")) TestRaiseFault(kFaultNullWrite);
  ChangeProcessState(ioRecord);
  if (config->waitFor[0] != '\0') {
    char started[sizeof config->waitFor + 8];
    snprintf(started, sizeof started, "%s.started", config->waitFor);
    FILE* mark = fopen(started, "wb");
    if (mark != NULL) fclose(mark);
    int waited = 0;
    while (!Exists(config->waitFor) && waited < 10000) {
      Pause(10);
      waited += 10;
    }
    if (!Exists(config->waitFor)) return Fail(services, "waited in vain");
  }
  if (config->overlapCheck) {
    /* Nothing here is atomic on purpose: the host must never let two calls
     * in at once, and a second one finds the mark the first one left. */
    if (sInside) return Fail(services, "entered while another call ran");
    sInside = 1;
    Pause(5);
    sInside = 0;
  }
  if (Defect("leak-block") && TestHostFuncs(services) != NULL) TestHostFuncs(services)->CvNewPtr(64);
  FILE* file = OpenPath(ioRecord->filePath, "rb");
  if (file == NULL) return Defect("accept-missing") ? kResultSuccess : Fail(services, "cannot open the file");
  char magic[MAGIC_SIZE];
  const size_t got = fread(magic, 1, MAGIC_SIZE, file);
  if (got != MAGIC_SIZE || memcmp(magic, MAGIC, MAGIC_SIZE) != 0) {
    if (!config->lenient || got == 0 || fseek(file, 0, SEEK_SET) != 0) {
      fclose(file);
      return Fail(services, "not a config test file");
    }
  }
  if (Defect("no-data")) {
    fclose(file);
    return kResultSuccess;
  }
  const ProjectConverterSuite* suite = Suite(services);
  if (suite == NULL) {
    fclose(file);
    return Fail(services, "no converter suite");
  }
  int32_t result = kResultSuccess;
  if (Defect("piece-1025")) {
    static uint8_t big[1025];
    memset(big, 'x', sizeof big);
    if (suite->WriteProjectData(ioRecord->converter, 1025, big) != 0) result = Fail(services, "host refused a piece");
  }
  if (result == kResultSuccess && config->stamp) {
    size_t n = strlen(config->name);
    memcpy(ioRecord->transferBuffer, config->name, n);
    ioRecord->transferBuffer[n] = '\n';
    if (suite->WriteProjectData(ioRecord->converter, (int32_t)(n + 1), ioRecord->transferBuffer) != 0)
      result = Fail(services, "host refused a piece");
  }
  size_t n;
  while (result == kResultSuccess &&
         (n = fread(ioRecord->transferBuffer, 1, kProjectConverterTransferBufferSize, file)) > 0) {
    if (suite->WriteProjectData(ioRecord->converter, (int32_t)n, ioRecord->transferBuffer) != 0)
      result = Fail(services, "host refused a piece");
  }
  fclose(file);
  Release(services);
  return result;
}

static int32_t Save(ProjectConverterConvertRec* ioRecord) {
  const ProjectConverterServicesRec* services = ioRecord->services;
  const ProjectConverterSuite* suite = Suite(services);
  if (suite == NULL) return Fail(services, "no converter suite");
  FILE* file = OpenPath(ioRecord->filePath, "wb");
  if (file == NULL) {
    Release(services);
    return Fail(services, "cannot create the file");
  }
  if (Defect("crash-save")) TestRaiseFault(kFaultNullWrite);
  int32_t result = fwrite(MAGIC, 1, MAGIC_SIZE, file) == MAGIC_SIZE ? kResultSuccess : Fail(services, "write error");
  if (result == kResultSuccess && Configuration()->stamp &&
      (fputs(Configuration()->name, file) < 0 || fputc('\n', file) == EOF))
    result = Fail(services, "write error");
  uint8_t more = 1;
  int32_t count = 0;
  while (result == kResultSuccess && more) {
    if (suite->ReadProjectData(ioRecord->converter, &more, &count, ioRecord->transferBuffer) != 0) {
      result = Fail(services, "cannot read the host project");
    } else if (count > 0 && fwrite(ioRecord->transferBuffer, 1, (size_t)count, file) != (size_t)count) {
      result = Fail(services, "write error");
    }
  }
  if (fclose(file) != 0 && result == kResultSuccess) result = Fail(services, "write error");
  Release(services);
  return result;
}

PROJECT_CONVERTER_ENTRY(selector, record) {
  const Config* config = Configuration();
  switch (selector) {
    case kSelectorGetInfo: {
      ProjectConverterInfoRec* info = (ProjectConverterInfoRec*)record;
      if (config->canOpen) {
        info->canOpen = 1;
        TestSetText(info->openFormatDescription,
                    Defect("filter-mismatch") ? "Config test (*.other)" : config->description);
        TestSetText(info->openSupportedExtensions, config->extensions);
        TestSetText(info->openDisplayName, config->name);
        if (Defect("unterminated-name"))
          for (size_t i = 0; i < kProjectConverterTextUnits; ++i) info->openDisplayName[i] = 'N';
        info->openPriority = config->priority;
        info->openHasSetup = Defect("crash-open-setup") ? 1 : 0;
      }
      if (config->canSave) {
        info->canSave = 1;
        TestSetText(info->saveFormatDescription, config->description);
        TestSetText(info->saveSupportedExtensions, config->extensions);
        TestSetText(info->saveDisplayName, config->name);
      }
      return kResultSuccess;
    }
    case kSelectorOpenSetup:
      if (Defect("crash-open-setup")) TestRaiseFault(kFaultNullWrite);
      return kResultSuccess;
    case kSelectorOpen: {
      const int32_t result = Open((ProjectConverterConvertRec*)record);
      sOpenReturned = 1;
      return result;
    }
    case kSelectorSave:
      return Save((ProjectConverterConvertRec*)record);
    case kSelectorShutdown:
      return kResultSuccess;
    default:
      return kResultError;
  }
}
