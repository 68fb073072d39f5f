/* The hostile test plug-in's control API: per selector, one thing it does
 * to the host before it returns. Exported from the plug-in itself (C
 * linkage); tests look the functions up through the plug-in library
 * object, so they reach the image the module calls into. */
#ifndef KEELSON_TEST_HOSTILE_PLUGIN_H
#define KEELSON_TEST_HOSTILE_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum HostileAction {
  kHostileNone = 0,
  /* ---- the guard's own state (POSIX) ---- */
  kHostileResetSegv = 1,    /* SIGSEGV's action back to SIG_DFL */
  kHostileBlockSegv = 2,    /* SIGSEGV blocked in the thread's mask */
  kHostileDropAltStack = 3, /* the thread's alternate signal stack disabled */
  kHostileReraiser = 4,     /* a crash reporter's handler for SIGSEGV: puts back the previous action and re-raises */
  kHostileReraiserThenFault = 5, /* installs it and faults in the same call */
  kHostileRaiseSegv = 6,         /* raise(SIGSEGV) */
  kHostileThreadKillSegv = 7,    /* pthread_kill(pthread_self(), SIGSEGV) */
  kHostileOwnSegvHandler = 8,    /* installs its own SIGSEGV handler of the kind arg (HostileHandlerKind) */
  kHostileTouchProtected = 9,    /* stores into a page of its own it made inaccessible; fails unless the store landed */
  /* ---- process state ---- */
  kHostileFloatingPoint = 10,     /* unmasks every floating-point exception, rounds toward zero (MXCSR and x87) */
  kHostileErrorMode = 11,         /* Windows: SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS) */
  kHostileUnhandledFilter = 12,   /* Windows: SetUnhandledExceptionFilter(its own) */
  kHostileVectoredThenFault = 13, /* Windows: adds a vectored handler, then writes through null */
  kHostileChdir = 14,             /* chdir("..") */
  kHostileUmask = 15,             /* umask(0) (POSIX) */
  kHostileLocale = 16,            /* setlocale(LC_ALL, "C.UTF-8"), or "English" on Windows */
  kHostileFileSizeLimit = 17,     /* RLIMIT_FSIZE's soft limit to 4096 bytes (POSIX) */
  /* ---- faults ---- */
  kHostileFault = 20,          /* TestRaiseFault(arg) */
  kHostileBreakpoint = 21,     /* int3 */
  kHostilePrivileged = 22,     /* hlt */
  kHostileFloatDivide = 23,    /* unmasked float divide by zero */
  kHostileRaiseException = 24, /* Windows: RaiseException(arg) */
  /* ---- host callbacks with bad pointers (selectors 1 to 4) ---- */
  kHostileAcquireBadName = 30,
  kHostileReleaseBadName = 31,
  kHostileAcquireBadOut = 32,
  kHostileErrorTextBad = 33,     /* SetSDKErrorString(wild) */
  kHostileErrorTextRunsOff = 34, /* text that runs into an inaccessible page */
  kHostileGetSizeWild = 35,
  kHostileDisposeWild = 36,
  kHostileDisposeMalloc = 37,
  kHostileDisposeTwice = 38,
  kHostileWriteBadBuffer = 39, /* WriteProjectData with an inaccessible buffer */
  kHostileReadBadBuffer = 40,  /* ReadProjectData with an inaccessible buffer */
  /* ---- settings blocks (setup selectors) ---- */
  kHostileSetupMalloc = 50,    /* setupData = a malloc block */
  kHostileSetupWild = 51,      /* setupData = 0x4141414141 */
  kHostileSetupHostFuncs = 52, /* setupData = the host function table copy */
  kHostileSetupGood = 53,      /* setupData = a 20-byte CvNewPtr block of 0x5A */
  /* ---- records ---- */
  kHostileOverrun = 60, /* writes arg bytes of 0xEE past the end of the record */
  /* ---- conversions that work ---- */
  kHostileWriteData = 70,     /* selector 2: writes arg bytes of 'h' through the suite */
  kHostileKeepHandle = 71,    /* selector 2: keeps the converter handle and the suite for later */
  kHostileThreadedWrites = 72 /* selector 2 (POSIX): four threads each write arg pieces of 1024 bytes of
                                 their own letter ('a' to 'd') at once, each from a buffer of its own */
} HostileAction;

/* The plug-in's own SIGSEGV handlers, as language runtimes and JITs keep. */
typedef enum HostileHandlerKind {
  kHandlerRepairs = 1,        /* makes the faulting page of its own writable and returns */
  kHandlerDefaultReraise = 2, /* puts back the default action and raises the signal again */
  kHandlerReturns = 3         /* returns without repairing anything */
} HostileHandlerKind;

#if defined(HOSTILE_PLUGIN_BUILD)
#define HOSTILE_API PROJECT_CONVERTER_EXPORT
#else
#define HOSTILE_API
#endif

/* What the plug-in does for the selector (0, 1, 2, 3, 4 or 7). */
HOSTILE_API void Hostile_SetAction(int32_t inSelector, int32_t inAction, int64_t inArg);
/* Everything back to kHostileNone, no setup steps. */
HOSTILE_API void Hostile_Reset(void);
/* Whether selector 0 declares an open setup step. */
HOSTILE_API void Hostile_SetOpenHasSetup(int32_t inHasSetup);
/* WriteProjectData with the handle kept by kHostileKeepHandle and a buffer
 * of the plug-in's own, as a plug-in thread would after its selector
 * returned. The suite's status. */
HOSTILE_API int32_t Hostile_WriteWithKeptHandle(void);
/* Calls of a handler the plug-in installed (the re-raiser, the unhandled
 * filter, the vectored handler). */
HOSTILE_API int32_t Hostile_HandlerCalls(void);

#ifdef __cplusplus
}
#endif

#endif
