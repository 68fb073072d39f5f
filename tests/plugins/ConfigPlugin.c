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
 *                            for a file that does not exist),
 *                            ignore-refusal (hands over a piece of 1025
 *                            bytes, ignores the refusal and delivers the rest),
 *                            exit0-open, abort-open, exit0-save (exit(0) or
 *                            abort() in the conversion), chdir-open (the
 *                            working folder to its parent first),
 *                            stdout-open (standard output sent to standard
 *                            error, and to text mode on Windows, first),
 *                            unload-exit7 (after an open, its library's
 *                            unloading ends the process with status 7:
 *                            TerminateProcess in DLL_PROCESS_DETACH, _exit in
 *                            the library destructor)
 *   wait-for=PATH            an open first makes PATH.started, then waits (up
 *                            to 10 s) until PATH exists, and fails if it never does
 *   overlap-check=1          an open fails when it is entered while another
 *                            call of this library runs (it takes 5 ms)
 *   misbehave=NAME           what an open and a save do to their process:
 *                            before the work, exit0, quick-exit0 (_exit),
 *                            abort, hang, thread-fault (a thread of its own
 *                            faults while the call paces on for 2 s), on
 *                            Windows fiber-fault (a fault on a fiber it
 *                            switched to) and msvc-throw (an MSVC C++
 *                            exception's code raised); after
 *                            the work, chdir (to the library's folder),
 *                            umask0, stdout (standard output redirected to
 *                            PATH.stdout; on Windows also set to text mode),
 *                            fsize-limit (RLIMIT_FSIZE of 1 byte), alarm
 *                            (SIGALRM in 1 s), locale (LC_ALL "C.UTF-8",
 *                            with a comma decimal point where one exists),
 *                            signal-handler (one for SIGUSR1), thread-left
 *                            (a thread that sleeps on), thread-fault-after
 *                            (a thread that faults once the call returned),
 *                            detached-helper (POSIX: a process in a session
 *                            of its own that keeps the standard streams it
 *                            was given until PATH.release exists, at most
 *                            30 s, then makes PATH.ended)
 *   probe-misbehave=NAME     what asking it what it can do leaves behind:
 *                            thread-fault-later (a thread that faults 300 ms
 *                            later, while the next plug-in may be probed),
 *                            child (a child process that lives 60 s, its id
 *                            written to PATH.child), slow (takes 600 ms)
 *   pace=MS                  a pause of MS milliseconds before each piece an
 *                            open delivers or a save reads
 *   settings=1               open has a setup step, which hands back the text
 *                            of PATH.word as the settings block when that file
 *                            exists (and nothing otherwise); an open then
 *                            delivers "settings:<block>\n" first
 *
 * The library's constructor faults when PATH.load-fault exists, so a test
 * can make a library that loads fine for its scan and faults when it is
 * loaded for a conversion; on Windows its DLL_PROCESS_DETACH hangs when
 * PATH.detach-hang exists.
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

#include <locale.h>
#include <signal.h>

#if defined(_WIN32)
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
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
  int canOpen, canSave, priority, stamp, lenient, overlapCheck, pace, settings;
  char defect[64];
  char misbehave[64];
  char probeMisbehave[64];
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

/* The file beside the library named by its path and inSuffix. */
static FILE* OpenSibling(const char* inSuffix, const char* inMode) {
#if defined(_WIN32)
  HMODULE self = NULL;
  wchar_t path[32768];
  wchar_t mode[8] = {0};
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCWSTR)(void*)&OpenSibling, &self))
    return NULL;
  DWORD n = GetModuleFileNameW(self, path, 32768 - 32);
  if (n == 0) return NULL;
  for (size_t i = 0; inSuffix[i] != '\0' && i < 24; ++i) path[n++] = (wchar_t)inSuffix[i];
  path[n] = 0;
  for (size_t i = 0; inMode[i] != '\0' && i < 7; ++i) mode[i] = (wchar_t)inMode[i];
  return _wfopen(path, mode);
#else
  Dl_info info;
  char path[4096];
  if (dladdr((void*)&OpenSibling, &info) == 0 || info.dli_fname == NULL) return NULL;
  snprintf(path, sizeof path, "%s%s", info.dli_fname, inSuffix);
  return fopen(path, inMode);
#endif
}

static FILE* OpenConfig(void) { return OpenSibling(".conf", "rb"); }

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
    if (strcmp(line, "misbehave") == 0) Copy(sConfig.misbehave, sizeof sConfig.misbehave, value);
    if (strcmp(line, "pace") == 0) sConfig.pace = atoi(value);
    if (strcmp(line, "probe-misbehave") == 0) Copy(sConfig.probeMisbehave, sizeof sConfig.probeMisbehave, value);
    if (strcmp(line, "settings") == 0) sConfig.settings = atoi(value);
  }
  if (file != NULL) fclose(file);
  if (sConfig.description[0] == '\0')
    snprintf(sConfig.description, sizeof sConfig.description, "Config test (%s)", sConfig.extensions);
  return &sConfig;
}

static int Defect(const char* inName) { return strcmp(Configuration()->defect, inName) == 0; }
static int Misbehaves(const char* inName) { return strcmp(Configuration()->misbehave, inName) == 0; }

static void Hang(void);

/* Set by an open, for the unload-exit7 defect. */
static volatile int sOpened;

static void EndAtUnloadWhenAsked(void) {
  if (!sOpened || !sLoaded || strcmp(sConfig.defect, "unload-exit7") != 0) return;
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), 7);
#else
  _exit(7);
#endif
}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE inInstance, DWORD inReason, LPVOID inReserved) {
  (void)inInstance;
  (void)inReserved;
  if (inReason == DLL_PROCESS_ATTACH) {
    FILE* mark = OpenSibling(".load-fault", "rb");
    if (mark != NULL) TestRaiseFault(kFaultNullWrite);
  }
  if (inReason == DLL_PROCESS_DETACH) {
    FILE* mark = OpenSibling(".detach-hang", "rb");
    if (mark != NULL) Hang();
    EndAtUnloadWhenAsked();
  }
  return TRUE;
}
#else
__attribute__((constructor)) static void FaultAtLoadWhenAsked(void) {
  FILE* mark = OpenSibling(".load-fault", "rb");
  if (mark != NULL) TestRaiseFault(kFaultNullWrite);
}
__attribute__((destructor)) static void EndAtUnload(void) { EndAtUnloadWhenAsked(); }
#endif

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

#if defined(_WIN32)
static DWORD WINAPI FaultingThread(LPVOID inUnused) {
  (void)inUnused;
  TestRaiseFault(kFaultNullWrite);
  return 0;
}
#else
static void* FaultingThread(void* inUnused) {
  (void)inUnused;
  TestRaiseFault(kFaultNullWrite);
  return NULL;
}
#endif

#if defined(_WIN32)
static void CALLBACK FaultingFiber(LPVOID inUnused) {
  (void)inUnused;
  TestRaiseFault(kFaultNullWrite);
}
#endif

#if defined(_WIN32)
static DWORD WINAPI LateFaultingThread(LPVOID inUnused) {
  (void)inUnused;
  Sleep(300);
  TestRaiseFault(kFaultNullWrite);
  return 0;
}
#else
static void* LateFaultingThread(void* inUnused) {
  (void)inUnused;
  Pause(300);
  TestRaiseFault(kFaultNullWrite);
  return NULL;
}
#endif

/* What asking the plug-in what it can do leaves behind. */
static void ProbeMisbehave(void) {
  const char* what = Configuration()->probeMisbehave;
  if (strcmp(what, "slow") == 0) Pause(600);
  if (strcmp(what, "thread-fault-later") == 0) {
#if defined(_WIN32)
    CloseHandle(CreateThread(NULL, 0, LateFaultingThread, NULL, 0, NULL));
#else
    pthread_t thread;
    pthread_create(&thread, NULL, LateFaultingThread, NULL);
    pthread_detach(thread);
#endif
  }
#if !defined(_WIN32)
  if (strcmp(what, "child") == 0) {
    const pid_t child = fork();
    if (child == 0) {
      Pause(60000);
      _exit(0);
    }
    FILE* file = OpenSibling(".child", "wb");
    if (file != NULL) {
      fprintf(file, "%ld\n", (long)child);
      fclose(file);
    }
  }
#endif
}

/* What the call does to its process before its work. */
static void MisbehaveBefore(void) {
#if defined(_WIN32)
  if (Misbehaves("fiber-fault")) {
    ConvertThreadToFiber(NULL);
    SwitchToFiber(CreateFiber(0, FaultingFiber, NULL));
  }
  if (Misbehaves("msvc-throw")) RaiseException(0xE06D7363u, EXCEPTION_NONCONTINUABLE, 0, NULL);
#endif
  if (Misbehaves("exit0")) exit(0);
  if (Misbehaves("quick-exit0")) _exit(0);
  if (Misbehaves("abort")) abort();
  if (Misbehaves("hang")) Hang();
  if (Misbehaves("thread-fault")) {
#if defined(_WIN32)
    CloseHandle(CreateThread(NULL, 0, FaultingThread, NULL, 0, NULL));
#else
    pthread_t thread;
    pthread_create(&thread, NULL, FaultingThread, NULL);
#endif
    Pause(2000);
  }
}

/* Set once a conversion call has returned, for the thread of
 * thread-fault-after. */
static volatile int sCallReturned;

#if defined(_WIN32)
static DWORD WINAPI LeftThread(LPVOID inFault) {
#else
static void OnSignal(int inSignal) { (void)inSignal; }

static void* LeftThread(void* inFault) {
#endif
  if (inFault != NULL) {
    while (!sCallReturned) Pause(1);
    Pause(50);
    TestRaiseFault(kFaultNullWrite);
  }
  Hang();
  return 0;
}

static void StartLeftThread(int inFault) {
  void* fault = inFault ? (void*)&sCallReturned : NULL;
#if defined(_WIN32)
  HANDLE thread = CreateThread(NULL, 0, LeftThread, fault, 0, NULL);
  if (thread != NULL) CloseHandle(thread);
#else
  pthread_t thread;
  if (pthread_create(&thread, NULL, LeftThread, fault) == 0) pthread_detach(thread);
#endif
}

/* What the call does to its process after its work, for the host to live
 * with. */
static void MisbehaveAfter(void) {
#if !defined(_WIN32)
  if (Misbehaves("detached-helper")) {
    Dl_info info;
    char release[4096], ended[4096];
    if (dladdr((void*)&MisbehaveAfter, &info) == 0 || info.dli_fname == NULL) return;
    snprintf(release, sizeof release, "%s.release", info.dli_fname);
    snprintf(ended, sizeof ended, "%s.ended", info.dli_fname);
    if (fork() == 0) {
      /* Only calls that are safe after fork() from here on. */
      setsid();
      const struct timespec pause = {0, 10000000L};
      for (int i = 0; i < 3000 && access(release, F_OK) != 0; ++i) nanosleep(&pause, NULL);
      const int fd = open(ended, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
      _exit(0);
    }
  }
#endif
  if (Misbehaves("thread-left")) StartLeftThread(0);
  if (Misbehaves("thread-fault-after")) StartLeftThread(1);
#if !defined(_WIN32)
  if (Misbehaves("signal-handler")) signal(SIGUSR1, OnSignal);
#endif
  if (Misbehaves("chdir")) {
    char folder[4096];
#if defined(_WIN32)
    snprintf(folder, sizeof folder, "%s", "C:\\");
    _chdir(folder);
#else
    Dl_info info;
    if (dladdr((void*)&MisbehaveAfter, &info) != 0 && info.dli_fname != NULL) {
      snprintf(folder, sizeof folder, "%s", info.dli_fname);
      char* slash = strrchr(folder, '/');
      if (slash != NULL) *slash = '\0';
      if (chdir(folder) != 0) return;
    }
#endif
  }
#if !defined(_WIN32)
  if (Misbehaves("umask0")) umask(0);
  if (Misbehaves("fsize-limit")) {
    struct rlimit limit = {1, 1};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (Misbehaves("alarm")) alarm(1);
#endif
  if (Misbehaves("stdout")) {
    FILE* file = OpenSibling(".stdout", "wb");
    if (file != NULL) {
#if defined(_WIN32)
      _dup2(_fileno(file), 1);
      _setmode(1, _O_TEXT);
#else
      dup2(fileno(file), 1);
#endif
      fclose(file);
    }
  }
  if (Misbehaves("locale")) {
    if (setlocale(LC_ALL, "de_DE.UTF-8") == NULL) setlocale(LC_ALL, "C.UTF-8");
  }
}

static void PaceIfAsked(void) {
  if (Configuration()->pace > 0) Pause((unsigned)Configuration()->pace);
}

static volatile int sInside;

static int32_t Open(ProjectConverterConvertRec* ioRecord) {
  const ProjectConverterServicesRec* services = ioRecord->services;
  const Config* config = Configuration();
  sOpened = 1;
  if (Defect("hang-open")) Hang();
  if (Defect("crash-open")) TestRaiseFault(kFaultNullWrite);
  if (Defect("exit0-open")) exit(0);
  if (Defect("abort-open")) abort();
  if (Defect("chdir-open")) {
#if defined(_WIN32)
    if (_chdir("..") != 0) return Fail(services, "cannot change the working folder");
#else
    if (chdir("..") != 0) return Fail(services, "cannot change the working folder");
#endif
  }
  if (Defect("stdout-open")) {
    fflush(stdout);
#if defined(_WIN32)
    _dup2(2, 1);
    _setmode(1, _O_TEXT);
#else
    dup2(2, 1);
#endif
  }
  MisbehaveBefore();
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
  if (Defect("ignore-refusal")) {
    static uint8_t big[1025];
    memset(big, 'x', sizeof big);
    (void)suite->WriteProjectData(ioRecord->converter, 1025, big);
  }
  if (Defect("piece-1025")) {
    static uint8_t big[1025];
    memset(big, 'x', sizeof big);
    if (suite->WriteProjectData(ioRecord->converter, 1025, big) != 0) result = Fail(services, "host refused a piece");
  }
  if (result == kResultSuccess && config->settings) {
    char text[160];
    const char* block = (const char*)ioRecord->setupData;
    const int length = snprintf(text, sizeof text, "settings:%.100s\n", block != NULL ? block : "");
    if (block != NULL && TestHostFuncs(services) != NULL) TestHostFuncs(services)->CvDisposePtr(ioRecord->setupData);
    /* Through the transfer buffer: the host clears all 1024 bytes of the
     * buffer it is given. */
    memcpy(ioRecord->transferBuffer, text, (size_t)length);
    if (suite->WriteProjectData(ioRecord->converter, (int32_t)length, ioRecord->transferBuffer) != 0)
      result = Fail(services, "host refused a piece");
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
    PaceIfAsked();
    if (suite->WriteProjectData(ioRecord->converter, (int32_t)n, ioRecord->transferBuffer) != 0)
      result = Fail(services, "host refused a piece");
  }
  fclose(file);
  Release(services);
  MisbehaveAfter();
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
  if (Defect("exit0-save")) exit(0);
  MisbehaveBefore();
  int32_t result = fwrite(MAGIC, 1, MAGIC_SIZE, file) == MAGIC_SIZE ? kResultSuccess : Fail(services, "write error");
  if (result == kResultSuccess && Configuration()->stamp &&
      (fputs(Configuration()->name, file) < 0 || fputc('\n', file) == EOF))
    result = Fail(services, "write error");
  uint8_t more = 1;
  int32_t count = 0;
  while (result == kResultSuccess && more) {
    PaceIfAsked();
    if (suite->ReadProjectData(ioRecord->converter, &more, &count, ioRecord->transferBuffer) != 0) {
      result = Fail(services, "cannot read the host project");
    } else if (count > 0 && fwrite(ioRecord->transferBuffer, 1, (size_t)count, file) != (size_t)count) {
      result = Fail(services, "write error");
    }
  }
  if (fclose(file) != 0 && result == kResultSuccess) result = Fail(services, "write error");
  Release(services);
  MisbehaveAfter();
  return result;
}

PROJECT_CONVERTER_ENTRY(selector, record) {
  const Config* config = Configuration();
  switch (selector) {
    case kSelectorGetInfo: {
      ProjectConverterInfoRec* info = (ProjectConverterInfoRec*)record;
      ProbeMisbehave();
      if (config->canOpen) {
        info->canOpen = 1;
        TestSetText(info->openFormatDescription,
                    Defect("filter-mismatch") ? "Config test (*.other)" : config->description);
        TestSetText(info->openSupportedExtensions, config->extensions);
        TestSetText(info->openDisplayName, config->name);
        if (Defect("unterminated-name"))
          for (size_t i = 0; i < kProjectConverterTextUnits; ++i) info->openDisplayName[i] = 'N';
        info->openPriority = config->priority;
        info->openHasSetup = Defect("crash-open-setup") || config->settings ? 1 : 0;
      }
      if (config->canSave) {
        info->canSave = 1;
        TestSetText(info->saveFormatDescription, config->description);
        TestSetText(info->saveSupportedExtensions, config->extensions);
        TestSetText(info->saveDisplayName, config->name);
      }
      return kResultSuccess;
    }
    case kSelectorOpenSetup: {
      if (Defect("crash-open-setup")) TestRaiseFault(kFaultNullWrite);
      ProjectConverterSetupRec* setup = (ProjectConverterSetupRec*)record;
      FILE* word = config->settings ? OpenSibling(".word", "rb") : NULL;
      if (word != NULL) {
        char text[101] = {0};
        const size_t got = fread(text, 1, 100, word);
        fclose(word);
        const ProjectConverterHostFuncs* funcs = TestHostFuncs(setup->services);
        if (funcs != NULL && got > 0) {
          setup->setupData = funcs->CvNewPtr((uint32_t)(got + 1));
          if (setup->setupData != NULL) memcpy(setup->setupData, text, got + 1);
        }
      }
      return kResultSuccess;
    }
    case kSelectorOpen: {
      const int32_t result = Open((ProjectConverterConvertRec*)record);
      sCallReturned = 1;
      return result;
    }
    case kSelectorSave: {
      const int32_t result = Save((ProjectConverterConvertRec*)record);
      sCallReturned = 1;
      return result;
    }
    case kSelectorShutdown:
      return kResultSuccess;
    default:
      return kResultError;
  }
}
