/* A converter that ends, hangs or corrupts the process probing it in one of
 * the ways no in-process guard can catch. Built once per kind, each with one
 * HOSTILE_<KIND> definition:
 *
 *   ABORT        abort() in selector 0
 *   EXIT3        exit(3) in selector 0
 *   QUICK_EXIT0  _exit(0) in selector 0
 *   SIGKILL      kills its own process in selector 0
 *   HANG         sleeps for ever in selector 0
 *   DOUBLE_FREE  frees one block twice in selector 0
 *   DEADLOCK     locks a lock it already holds in selector 0
 *   GARBAGE      writes garbage to stdout and stderr in selector 0, then
 *                answers as a working converter
 *   CTOR_FAULT   faults in its library constructor, before any selector
 *   DTOR_FAULT   a working converter whose library destructor faults
 *
 * Each appends "loaded" to the file KEELSON_TEST_LOAD_TRACE names (when set)
 * as its library is loaded, so a test can tell whether a scan loaded it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ProjectConverterPlugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

static void AppendLoadTrace(void) {
  const char* path = getenv("KEELSON_TEST_LOAD_TRACE");
  if (path == NULL || *path == '\0') return;
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  fputs("loaded\n", file);
  fclose(file);
}

#if defined(HOSTILE_CTOR_FAULT) || defined(HOSTILE_DTOR_FAULT)
static void Fault(void) {
  volatile int* volatile nowhere = NULL;
  *nowhere = 1;
}
#endif

static void OnLoad(void) {
  AppendLoadTrace();
#if defined(HOSTILE_CTOR_FAULT)
  Fault();
#endif
}

static void OnUnload(void) {
#if defined(HOSTILE_DTOR_FAULT)
  Fault();
#endif
}

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE inInstance, DWORD inReason, LPVOID inReserved) {
  (void)inInstance;
  (void)inReserved;
  if (inReason == DLL_PROCESS_ATTACH) OnLoad();
  if (inReason == DLL_PROCESS_DETACH) OnUnload();
  return TRUE;
}
#else
__attribute__((constructor)) static void Constructor(void) { OnLoad(); }
__attribute__((destructor)) static void Destructor(void) { OnUnload(); }
#endif

static void SetText(ProjectConverterChar16* outField, const char* inText) {
  for (size_t i = 0; inText[i] != '\0' && i + 1 < kProjectConverterTextUnits; ++i)
    outField[i] = (ProjectConverterChar16)(unsigned char)inText[i];
}

static void Misbehave(void) {
#if defined(HOSTILE_ABORT)
  abort();
#elif defined(HOSTILE_EXIT3)
  exit(3);
#elif defined(HOSTILE_QUICK_EXIT0)
  _exit(0);
#elif defined(HOSTILE_SIGKILL)
#if defined(_WIN32)
  TerminateProcess(GetCurrentProcess(), 9);
#else
  raise(SIGKILL);
#endif
#elif defined(HOSTILE_HANG)
  for (;;) {
#if defined(_WIN32)
    Sleep(1000);
#else
    sleep(1);
#endif
  }
#elif defined(HOSTILE_DOUBLE_FREE)
  char* volatile block = (char*)malloc(64);
  char* volatile same = block;
  free(block);
  free(same);
#elif defined(HOSTILE_DEADLOCK)
#if defined(_WIN32)
  HANDLE lock = CreateMutexW(NULL, FALSE, NULL);
  WaitForSingleObject(lock, INFINITE);
  /* A mutex is recursive on Windows; a second thread waiting on it is not. */
  HANDLE thread = CreateThread(NULL, 0, (LPTHREAD_START_ROUTINE)(void*)WaitForSingleObject, lock, 0, NULL);
  WaitForSingleObject(thread, INFINITE);
#else
  static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&lock);
  pthread_mutex_lock(&lock);
#endif
#elif defined(HOSTILE_GARBAGE)
  /* Bytes that would look like a message to a host reading this process's
   * output, and plain noise. */
  static const unsigned char noise[] = {0x10, 0, 0, 0, 3, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, '\n', 0xC3};
  for (int i = 0; i < 64; ++i) {
    fwrite(noise, 1, sizeof noise, stdout);
    fwrite(noise, 1, sizeof noise, stderr);
  }
  fflush(stdout);
  fflush(stderr);
#endif
}

PROJECT_CONVERTER_ENTRY(selector, record) {
  switch (selector) {
    case kSelectorGetInfo: {
      Misbehave();
      ProjectConverterInfoRec* info = (ProjectConverterInfoRec*)record;
      info->canOpen = 1;
      SetText(info->openFormatDescription, "Hostile test (*.hostile)");
      SetText(info->openSupportedExtensions, "*.hostile");
      SetText(info->openDisplayName, "Hostile");
      info->openPriority = 5;
      return kResultSuccess;
    }
    case kSelectorShutdown:
      return kResultSuccess;
    default:
      return kResultError;
  }
}
