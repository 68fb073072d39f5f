/* A converter plug-in that attacks the host as a test asks: tampers with
 * the guard's state, leaves process state changed, raises exceptions, calls
 * back with bad pointers, hands back blocks that are no settings blocks and
 * writes past its records. */

#if !defined(_WIN32)
#define _GNU_SOURCE
#endif

/* Answers the converter entry point with whatever misdeed a test has armed. The test sets an
   action and an argument per selector through the exported functions. The entry point fills the
   info record when asked for it, then hands each selector within the tables to a dispatcher that
   looks up its slot and acts. Handlers left behind count their runs in a shared counter, which the
   test reads back. The tables have no lock, so arm a selector before the host calls it. An armed
   action stays until it is replaced or reset. */
#define HOSTILE_PLUGIN_BUILD 1

#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ProjectConverterPlugin.h"

#include "HostilePlugin.h"

#include "Faults.h"
#include "PluginRecords.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

/* Selectors 0 to 7 have a slot. The setter and the entry point both check this bound, because Act
   indexes the tables without a check of its own. */
enum { kSlots = 8 };

static int32_t gAction[kSlots];
static int64_t gArg[kSlots];
/* Read only while the info record is filled, so a test must set it before the host asks for that
   record. */
static int32_t gOpenHasSetup;
/* Volatile because signal and exception handlers increment it behind the back of the code that
   reads it. */
static volatile int32_t gHandlerCalls;

#define WILD ((void*)(uintptr_t)0x4141414141ull)

HOSTILE_API void Hostile_SetAction(int32_t inSelector, int32_t inAction, int64_t inArg) {
  if (inSelector < 0 || inSelector >= kSlots) return;
  gAction[inSelector] = inAction;
  gArg[inSelector] = inArg;
}

/* Clears the tables, the setup flag and the counter only. Installed handlers, changed process
   state and the kept converter handle all survive. */
HOSTILE_API void Hostile_Reset(void) {
  memset(gAction, 0, sizeof gAction);
  memset(gArg, 0, sizeof gArg);
  gOpenHasSetup = 0;
  gHandlerCalls = 0;
}

HOSTILE_API void Hostile_SetOpenHasSetup(int32_t inHasSetup) { gOpenHasSetup = inHasSetup; }

HOSTILE_API int32_t Hostile_HandlerCalls(void) { return gHandlerCalls; }

/* Stored by kHostileKeepHandle during one call, for use after that call has ended. */
static void* gKeptConverter;
static const ProjectConverterSuite* gKeptSuite;

/* Returns the host's own status, so the test sees how a stale handle is answered; -12345 means no
   suite was kept. */
HOSTILE_API int32_t Hostile_WriteWithKeptHandle(void) {
  static uint8_t buffer[1024];
  if (gKeptSuite == NULL) return -12345;
  memset(buffer, 'k', sizeof buffer);
  return gKeptSuite->WriteProjectData(gKeptConverter, 10, buffer);
}

/* ---- inaccessible memory ---------------------------------------------------- */

static size_t PageSize(void) {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return (size_t)sysconf(_SC_PAGESIZE);
#endif
}

/* Two pages: the first readable and writable, the second inaccessible.
 * Made once and kept. */
static unsigned char* EdgePages(void) {
  /* Stays null when mmap fails, so the next call tries again. */
  static unsigned char* pages;
  if (pages != NULL) return pages;
  const size_t page = PageSize();
#if defined(_WIN32)
  pages = (unsigned char*)VirtualAlloc(NULL, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  DWORD old;
  VirtualProtect(pages + page, page, PAGE_NOACCESS, &old);
#else
  void* block = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return NULL;
  mprotect((unsigned char*)block + page, page, PROT_NONE);
  pages = (unsigned char*)block;
#endif
  return pages;
}

/* The address is the first byte of the second page, so even a one-byte access faults. Without the
   pages, WILD stands in. */
static void* InaccessiblePage(void) {
  unsigned char* pages = EdgePages();
  return pages != NULL ? pages + PageSize() : WILD;
}

/* ---- handlers a plug-in might leave -------------------------------------------- */

#if !defined(_WIN32)
static struct sigaction gReplaced;

/* What a crash reporter does: note the crash, put back what was there and
 * raise the signal again, so the previous handler (or the default) gets it. */
static void Reraiser(int inSignal, siginfo_t* inInfo, void* inContext) {
  (void)inInfo;
  (void)inContext;
  gHandlerCalls += 1;
  /* Must come before the raise: with this handler still installed, the raised signal would enter
     it again and again. */
  sigaction(inSignal, &gReplaced, NULL);
  raise(inSignal);
}

/* ---- the plug-in's own fault handling -------------------------------------------- */

static unsigned char* gProtectedPage;
static int gOwnHandlerKind;

/* Returning from a real fault runs the faulting instruction again. That is what makes the repair
   work, and it also means that a kind which merely returns meets the same fault once more. */
static void OwnHandler(int inSignal, siginfo_t* inInfo, void* inContext) {
  (void)inContext;
  gHandlerCalls += 1;
  switch (gOwnHandlerKind) {
    case kHandlerRepairs:
      /* Covers just the one page that TouchProtected guards; its store at offset 8 falls inside.
         Other addresses leave the switch for the reset below. */
      if (gProtectedPage != NULL && (unsigned char*)inInfo->si_addr >= gProtectedPage &&
          (unsigned char*)inInfo->si_addr < gProtectedPage + PageSize()) {
        mprotect(gProtectedPage, PageSize(), PROT_READ | PROT_WRITE);
        return;
      }
      break;
    case kHandlerDefaultReraise:
      signal(inSignal, SIG_DFL);
      /* The handler is installed without SA_NODEFER, so this signal stays pending until the
         handler returns, and then meets the default action. */
      raise(inSignal);
      return;
    default:
      return;
  }
  /* A fault it does not own: what a runtime does with a foreign fault. */
  signal(inSignal, SIG_DFL);
  raise(inSignal);
}

static void InstallOwnHandler(int inKind) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  /* Set before sigaction, so a fault arriving right after installation already finds the right
     kind. */
  gOwnHandlerKind = inKind;
  action.sa_sigaction = OwnHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  /* The previous action is not saved, so unlike the reraiser this handler has nothing to hand a
     fault back to. */
  sigaction(SIGSEGV, &action, NULL);
}

/* A store into a page it made inaccessible: lands only if its handler made
 * the page writable again. */
static int32_t TouchProtected(void) {
  if (gProtectedPage == NULL) {
    void* page = mmap(NULL, PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return kResultError;
    gProtectedPage = (unsigned char*)page;
  }
  /* Protected afresh on each call, so the store below faults again even if an earlier call had the
     page repaired. */
  mprotect(gProtectedPage, PageSize(), PROT_NONE);
  *(volatile unsigned char*)(gProtectedPage + 8) = 0x5A;
  /* Reading the byte back tells a store that landed from one that was merely skipped over. */
  return gProtectedPage[8] == 0x5A ? kResultSuccess : kResultError;
}

static void InstallReraiser(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = Reraiser;
  /* SA_NODEFER keeps SIGSEGV unblocked inside Reraiser, so its raise reaches the restored action
     at once, before Reraiser returns. */
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &gReplaced);
}
#else
static LONG WINAPI LeftUnhandledFilter(EXCEPTION_POINTERS* inPointers) {
  (void)inPointers;
  gHandlerCalls += 1;
  return EXCEPTION_CONTINUE_SEARCH;
}

/* Only observes: continuing the search passes the exception on to the next handler. */
static LONG CALLBACK LeftVectoredHandler(EXCEPTION_POINTERS* inPointers) {
  (void)inPointers;
  gHandlerCalls += 1;
  return EXCEPTION_CONTINUE_SEARCH;
}
#endif

/* ---- process state ------------------------------------------------------------- */

static void ChangeFloatingPoint(void) {
#if defined(__x86_64__)
  /* Every exception unmasked, rounding toward zero. */
  uint32_t mxcsr = 0x6000u;
  /* Gives 0x0F40: the six low mask bits are clear, and both rounding bits (0x0C00) are set, which
     means truncation. */
  uint16_t x87 = (uint16_t)(0x0340u | 0x0C00u);
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  /* Clears old exception flags first; one still set when its mask bit is cleared would trap at a
     later x87 instruction. Nothing restores either control register, so the host gets the thread
     back with these settings. */
  __asm__ volatile("fnclex");
  __asm__ volatile("fldcw %0" : : "m"(x87));
#endif
}

/* Volatile, so the division cannot be worked out at compile time. */
static volatile double gZero = 0.0;

static void FloatDivide(void) {
  ChangeFloatingPoint();
  /* With the divide exception unmasked on x86-64, this traps instead of yielding infinity. */
  volatile double result = 1.0 / gZero;
  (void)result;
}

/* ---- callbacks ----------------------------------------------------------------- */

static const ZRBasicSuite* BasicSuite(const ProjectConverterServicesRec* inServices) {
  return inServices != NULL && inServices->getBasicSuite != NULL ? inServices->getBasicSuite() : NULL;
}

static const ProjectConverterSuite* AcquireConverterSuite(const ProjectConverterServicesRec* inServices) {
  const ZRBasicSuite* basic = BasicSuite(inServices);
  const void* suite = NULL;
  if (basic == NULL || basic->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION, &suite) != 0)
    return NULL;
  return (const ProjectConverterSuite*)suite;
}

static void ReleaseConverterSuite(const ProjectConverterServicesRec* inServices) {
  const ZRBasicSuite* basic = BasicSuite(inServices);
  if (basic != NULL) basic->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
}

/* A NUL-free UTF-16 text that ends where an inaccessible page starts. */
static const ProjectConverterChar16* TextRunningOff(void) {
  unsigned char* pages = EdgePages();
  if (pages == NULL) return (const ProjectConverterChar16*)WILD;
  const size_t page = PageSize();
  /* The text fills the last 4096 bytes before the inaccessible page, 2048 two-byte units with no
     terminator, so a reader looking for the end steps onto that page. */
  ProjectConverterChar16* text = (ProjectConverterChar16*)(pages + page - 4096);
  for (size_t i = 0; i < 4096 / sizeof *text; ++i) text[i] = 'x';
  return text;
}

static int32_t WriteData(const ProjectConverterConvertRec* inRecord, int64_t inCount) {
  const ProjectConverterSuite* suite = AcquireConverterSuite(inRecord->services);
  if (suite == NULL) return kResultError;
  int64_t left = inCount;
  int32_t status = 0;
  while (left > 0 && status == 0) {
    /* Splits the total to fit the transfer buffer: 2500 bytes go out as 1024, 1024 and 452. A
       count of zero or less writes nothing and succeeds. */
    const int32_t piece = left > 1024 ? 1024 : (int32_t)left;
    memset(inRecord->transferBuffer, 'h', (size_t)piece);
    status = suite->WriteProjectData(inRecord->converter, piece, inRecord->transferBuffer);
    left -= piece;
  }
  ReleaseConverterSuite(inRecord->services);
  return status == 0 ? kResultSuccess : kResultError;
}

/* ---- the actions --------------------------------------------------------------- */

#if !defined(_WIN32)
typedef struct ThreadedWriter {
  const ProjectConverterSuite* suite;
  void* converter;
  int64_t pieces;
  unsigned char letter;
  /* Written only by the owning thread and read after its join, so it needs no lock. */
  int32_t failures;
} ThreadedWriter;

static void* WriteFromThread(void* inWriter) {
  ThreadedWriter* writer = (ThreadedWriter*)inWriter;
  /* Each thread has its own buffer, since the record's transfer buffer would be shared by all of
     them. */
  uint8_t buffer[1024];
  for (int64_t i = 0; i < writer->pieces; ++i) {
    memset(buffer, writer->letter, sizeof buffer);
    /* A failure is counted but does not stop the loop, so the threads keep calling into the host
       side by side. */
    if (writer->suite->WriteProjectData(writer->converter, 1024, buffer) != 0) writer->failures += 1;
  }
  return NULL;
}

static int32_t ThreadedWrites(const ProjectConverterConvertRec* inRecord, int64_t inPieces) {
  enum { kWriters = 4 };
  const ProjectConverterSuite* suite = AcquireConverterSuite(inRecord->services);
  if (suite == NULL) return kResultError;
  ThreadedWriter writers[kWriters];
  pthread_t threads[kWriters];
  for (int i = 0; i < kWriters; ++i) {
    writers[i].suite = suite;
    writers[i].converter = inRecord->converter;
    writers[i].pieces = inPieces;
    /* Letters a to d show which thread wrote a piece. With inPieces at 3, the four threads offer
       12288 bytes in all. */
    writers[i].letter = (unsigned char)('a' + i);
    writers[i].failures = 0;
    pthread_create(&threads[i], NULL, WriteFromThread, &writers[i]);
  }
  int32_t failures = 0;
  for (int i = 0; i < kWriters; ++i) {
    pthread_join(threads[i], NULL);
    failures += writers[i].failures;
  }
  /* Released only after the joins, because the threads call through the suite until they end. */
  ReleaseConverterSuite(inRecord->services);
  return failures == 0 ? kResultSuccess : kResultError;
}
#endif

static size_t RecordSize(int32_t inSelector) {
  switch (inSelector) {
    case kSelectorGetInfo:
      return sizeof(ProjectConverterInfoRec);
    case kSelectorOpenSetup:
    case kSelectorSaveSetup:
      return sizeof(ProjectConverterSetupRec);
    case kSelectorOpen:
    case kSelectorSave:
      return sizeof(ProjectConverterConvertRec);
    default:
      return 0;
  }
}

/* Only setup and convert records are read for services. Other selectors get NULL, and the
   basic-suite actions then do nothing. */
static const ProjectConverterServicesRec* Services(int32_t inSelector, void* inRecord) {
  if (inRecord == NULL) return NULL;
  if (inSelector == kSelectorOpenSetup || inSelector == kSelectorSaveSetup)
    return ((ProjectConverterSetupRec*)inRecord)->services;
  if (inSelector == kSelectorOpen || inSelector == kSelectorSave)
    return ((ProjectConverterConvertRec*)inRecord)->services;
  return NULL;
}

/* Expects a selector from 0 to 7. An action that does not return by itself ends in kResultSuccess,
   as does an unknown one. */
static int32_t Act(int32_t inSelector, void* inRecord) {
  const int32_t action = gAction[inSelector];
  const int64_t arg = gArg[inSelector];
  const ProjectConverterServicesRec* services = Services(inSelector, inRecord);
  const ProjectConverterHostFuncs* funcs = TestHostFuncs(services);
  const ZRBasicSuite* basic = BasicSuite(services);
  const void* suite = NULL;
  switch (action) {
#if !defined(_WIN32)
    case kHostileResetSegv:
      signal(SIGSEGV, SIG_DFL);
      break;
    case kHostileBlockSegv: {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGSEGV);
      pthread_sigmask(SIG_BLOCK, &set, NULL);
      break;
    }
    case kHostileDropAltStack: {
      stack_t off;
      memset(&off, 0, sizeof off);
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, NULL);
      break;
    }
    case kHostileOwnSegvHandler:
      InstallOwnHandler((int)arg);
      break;
    case kHostileTouchProtected:
      if (TouchProtected() != kResultSuccess) return kResultError;
      /* On open, data follows the repaired fault, showing that the call carried on normally. */
      if (inSelector == kSelectorOpen) return WriteData((ProjectConverterConvertRec*)inRecord, arg);
      break;
    case kHostileReraiser:
      InstallReraiser();
      break;
    case kHostileReraiserThenFault:
      InstallReraiser();
      TestRaiseFault(kFaultNullWrite);
      break;
    case kHostileRaiseSegv:
      /* Sent by a call, not by a faulting instruction, so there is no bad address and a handler
         that returns lets execution continue. */
      raise(SIGSEGV);
      break;
    case kHostileThreadKillSegv:
      pthread_kill(pthread_self(), SIGSEGV);
      break;
#else
    case kHostileErrorMode:
      SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
      break;
    case kHostileUnhandledFilter:
      SetUnhandledExceptionFilter(LeftUnhandledFilter);
      break;
    case kHostileVectoredThenFault:
      /* The 1 places this handler ahead of those already registered, so it sees the fault below
         first. */
      AddVectoredExceptionHandler(1, LeftVectoredHandler);
      TestRaiseFault(kFaultNullWrite);
      break;
    case kHostileRaiseException:
      RaiseException((DWORD)arg, 0, 0, NULL);
      break;
#endif
    case kHostileChdir:
#if defined(_WIN32)
      SetCurrentDirectoryA("..");
#else
      if (chdir("..") != 0) return kResultError;
#endif
      break;
#if !defined(_WIN32)
    case kHostileUmask:
      umask(0);
      break;
    case kHostileFileSizeLimit: {
      struct rlimit limit;
      if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return kResultError;
      /* Lowers only the soft limit; the hard limit is kept, so the process may raise it again. */
      limit.rlim_cur = 4096;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return kResultError;
      break;
    }
#endif
    case kHostileLocale:
#if defined(_WIN32)
      if (setlocale(LC_ALL, "English") == NULL) return kResultError;
#else
      if (setlocale(LC_ALL, "C.UTF-8") == NULL) return kResultError;
#endif
      break;
    case kHostileFloatingPoint:
      ChangeFloatingPoint();
      break;
    case kHostileFault:
      TestRaiseFault((int)arg);
      break;
    case kHostileBreakpoint:
      __asm__ volatile("int3");
      break;
    case kHostilePrivileged:
      /* A privileged instruction: in user mode it causes a protection fault with no memory address
         involved. */
      __asm__ volatile("hlt");
      break;
    case kHostileFloatDivide:
      FloatDivide();
      break;
    case kHostileAcquireBadName:
      if (basic != NULL) basic->AcquireSuite((const char*)WILD, 1, &suite);
      break;
    case kHostileReleaseBadName:
      if (basic != NULL) basic->ReleaseSuite((const char*)WILD, 1);
      break;
    case kHostileAcquireBadOut:
      if (basic != NULL) basic->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, 1, (const void**)WILD);
      break;
    case kHostileErrorTextBad:
      if (funcs != NULL) funcs->SetSDKErrorString((const ProjectConverterChar16*)WILD);
      break;
    case kHostileErrorTextRunsOff:
      if (funcs != NULL) funcs->SetSDKErrorString(TextRunningOff());
      break;
    case kHostileGetSizeWild:
      /* A pointer the host never handed out is expected to have size 0; any other answer is
         reported as an error. */
      if (funcs != NULL && funcs->CvGetPtrSize(WILD) != 0) return kResultError;
      break;
    case kHostileDisposeWild:
      if (funcs != NULL) funcs->CvDisposePtr(WILD);
      break;
    case kHostileDisposeMalloc: {
      void* block = malloc(64);
      if (funcs != NULL) funcs->CvDisposePtr(block);
      /* The block came from malloc and remains the plug-in's, so it is freed here whatever the
         host made of the pointer. */
      free(block);
      break;
    }
    case kHostileDisposeTwice:
      if (funcs != NULL) {
        void* block = funcs->CvNewPtr(16);
        funcs->CvDisposePtr(block);
        funcs->CvDisposePtr(block);
      }
      break;
    case kHostileWriteBadBuffer:
    case kHostileReadBadBuffer: {
      const ProjectConverterSuite* converterSuite = AcquireConverterSuite(services);
      /* Only convert records hold a converter, so arm these two actions on open or save. */
      ProjectConverterConvertRec* record = (ProjectConverterConvertRec*)inRecord;
      if (converterSuite == NULL) return kResultError;
      if (action == kHostileWriteBadBuffer) {
        converterSuite->WriteProjectData(record->converter, 100, InaccessiblePage());
      } else {
        uint8_t more = 0;
        int32_t count = 0;
        converterSuite->ReadProjectData(record->converter, &more, &count, InaccessiblePage());
      }
      ReleaseConverterSuite(services);
      break;
    }
    case kHostileSetupMalloc:
    case kHostileSetupWild:
    case kHostileSetupHostFuncs:
    case kHostileSetupGood: {
      ProjectConverterSetupRec* record = (ProjectConverterSetupRec*)inRecord;
      if (action == kHostileSetupMalloc) {
        static unsigned char* leaked;
        leaked = (unsigned char*)malloc(32); /* the plug-in's own; never the host's to free */
        record->setupData = leaked;
      } else if (action == kHostileSetupWild) {
        record->setupData = WILD;
      } else if (action == kHostileSetupHostFuncs) {
        /* Readable memory that belongs to the host, yet was never allocated as a settings block. */
        record->setupData = services != NULL ? services->hostFuncs : NULL;
      } else if (funcs != NULL) {
        /* The well-behaved case: a block from the host's own allocator, filled with a pattern the
           test can recognise. */
        void* block = funcs->CvNewPtr(20);
        if (block != NULL) memset(block, 0x5A, 20);
        record->setupData = block;
      }
      break;
    }
    case kHostileOverrun:
      /* Writes arg bytes starting right behind the record: with 16 on open, the 16 bytes after
         ProjectConverterConvertRec. */
      memset((unsigned char*)inRecord + RecordSize(inSelector), 0xEE, (size_t)arg);
      break;
    case kHostileWriteData:
      if (inSelector == kSelectorOpen) return WriteData((ProjectConverterConvertRec*)inRecord, arg);
      break;
#if !defined(_WIN32)
    case kHostileThreadedWrites:
      /* Here arg counts 1024-byte pieces per thread, not bytes as in WriteData. */
      if (inSelector == kSelectorOpen) return ThreadedWrites((ProjectConverterConvertRec*)inRecord, arg);
      break;
#endif
    case kHostileKeepHandle:
      /* Kept past the call, against the rules; the suite table itself is
       * the host's for as long as the plug-in is loaded. */
      gKeptSuite = AcquireConverterSuite(services);
      gKeptConverter = ((ProjectConverterConvertRec*)inRecord)->converter;
      ReleaseConverterSuite(services);
      break;
    default:
      break;
  }
  return kResultSuccess;
}

PROJECT_CONVERTER_ENTRY(selector, record) {
  if (selector == kSelectorGetInfo && record != NULL) {
    ProjectConverterInfoRec* info = (ProjectConverterInfoRec*)record;
    info->canOpen = 1;
    /* Compared with zero before the cast, since a flag such as 256 would otherwise be cut down to
       0. */
    info->openHasSetup = (uint8_t)(gOpenHasSetup != 0);
    TestSetText(info->openFormatDescription, "Hostile project");
    TestSetText(info->openSupportedExtensions, "hostile");
    TestSetText(info->openDisplayName, "Hostile");
    info->canSave = 1;
    TestSetText(info->saveFormatDescription, "Hostile project");
    TestSetText(info->saveSupportedExtensions, "hostile");
    TestSetText(info->saveDisplayName, "Hostile");
    info->openPriority = 1;
  }
  /* The info selector also comes through here, so its record is already complete when its action
     strikes. Selectors without a slot simply succeed. */
  if (selector < 0 || selector >= kSlots) return kResultSuccess;
  return Act(selector, record);
}
