/* Faults on demand. Each fault is raised by an instruction the compiler
 * cannot remove, reorder or prove unreachable: inline assembly on x86-64,
 * and a call it cannot see through for the stack overflow. */

#if !defined(_WIN32)
#define _GNU_SOURCE
#endif

#include "Faults.h"

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

/* ---- the faulting instructions ------------------------------------------ */

#if defined(__x86_64__)

static void StoreThrough(uintptr_t address) { __asm__ volatile("movl $1, (%0)" : : "r"(address) : "memory"); }

static void LoadThrough(uintptr_t address) {
  uint32_t value;
  __asm__ volatile("movl (%1), %0" : "=r"(value) : "r"(address) : "memory");
  (void)value;
}

static void DivideByZero(void) {
  /* idiv by a register holding zero: #DE. */
  __asm__ volatile(
      "xorl %%ecx, %%ecx\n\t"
      "movl $1, %%eax\n\t"
      "cltd\n\t"
      "idivl %%ecx"
      :
      :
      : "eax", "ecx", "edx", "cc");
}

static void IllegalInstruction(void) { __asm__ volatile("ud2"); }

#else /* other targets: good enough for a build, not for the fault tests */

static void StoreThrough(uintptr_t address) { *(volatile uint32_t*)address = 1; }
static void LoadThrough(uintptr_t address) { (void)*(volatile uint32_t*)address; }
static void DivideByZero(void) {
  volatile int zero = 0;
  volatile int one = 1;
  (void)(one / zero);
}
static void IllegalInstruction(void) { __builtin_trap(); }

#endif

/* ---- stack overflow -------------------------------------------------------- */

/* Each level keeps a kilobyte of its own that it writes and reads after the
 * next call returns, and calls the next level through a volatile pointer:
 * no tail call, no loop, no inlining. */
static int Recurse(int depth);
static int (*volatile gRecurse)(int) = Recurse;

/* Left alone by ThreadSanitizer: its runtime runs on this stack from
 * inside every instrumented frame, now and then holding a lock of the
 * thread's (the trace switch), and an overflow that strikes there leaves
 * that lock held when the guard jumps out; the thread's next instrumented
 * access then waits on it for ever. A plug-in built without the sanitizer
 * has no such code in its frames. */
#if defined(__SANITIZE_THREAD__)
#define KEELSON_NO_TSAN __attribute__((no_sanitize_thread))
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KEELSON_NO_TSAN __attribute__((no_sanitize("thread")))
#endif
#endif
#if !defined(KEELSON_NO_TSAN)
#define KEELSON_NO_TSAN
#endif

KEELSON_NO_TSAN static int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = (char)depth;
  frame[sizeof frame - 1] = (char)depth;
  return gRecurse(depth + 1) + frame[0] + frame[sizeof frame - 1];
}

/* ---- memory for the faults that need a mapping ------------------------------ */

#if defined(_WIN32)

static uintptr_t ReadOnlyPage(void) {
  static void* volatile page = NULL;
  if (page == NULL) {
    void* block = VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    DWORD old;
    if (block != NULL) VirtualProtect(block, 4096, PAGE_READONLY, &old);
    page = block;
  }
  return (uintptr_t)page;
}

static uintptr_t UnmappedPage(void) {
  void* block = VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (block != NULL) VirtualFree(block, 0, MEM_RELEASE);
  return (uintptr_t)block;
}

#else

/* The read-only page and the truncated file mapping are made once and
 * reused: every access faults again, and a fault skips any clean-up. */
static pthread_once_t gMappingsOnce = PTHREAD_ONCE_INIT;
static uintptr_t gReadOnlyPage;
static uintptr_t gTruncatedPage;

static void MakeMappings(void) {
  long page = sysconf(_SC_PAGESIZE);
  void* readOnly = mmap(NULL, (size_t)page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (readOnly != MAP_FAILED) gReadOnlyPage = (uintptr_t)readOnly;

  /* A shared mapping of a one-page file that is then truncated to nothing:
   * reading it raises SIGBUS. The file is gone from /tmp at once; the
   * mapping keeps it alive. */
  char path[] = "/tmp/keelson-fault-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return;
  unlink(path);
  if (ftruncate(fd, page) == 0) {
    void* mapped = mmap(NULL, (size_t)page, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED && ftruncate(fd, 0) == 0) gTruncatedPage = (uintptr_t)mapped;
  }
  close(fd);
}

static uintptr_t ReadOnlyPage(void) {
  pthread_once(&gMappingsOnce, MakeMappings);
  return gReadOnlyPage;
}

static uintptr_t TruncatedPage(void) {
  pthread_once(&gMappingsOnce, MakeMappings);
  return gTruncatedPage;
}

/* A page that was mapped a moment ago. Another thread mapping something at
 * the same address in between would defeat it; the tests that use this
 * fault run it on one thread. */
static uintptr_t UnmappedPage(void) {
  long page = sysconf(_SC_PAGESIZE);
  void* block = mmap(NULL, (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return 0;
  munmap(block, (size_t)page);
  return (uintptr_t)block;
}

#endif

#if defined(_WIN32) && defined(__x86_64__)

/* The plug-in's own handler, named in the unwind data of the function
 * below: it takes the fault that function raises and resumes it with the
 * address register pointing at the target (still in RCX). */
EXCEPTION_DISPOSITION TestRecoveringHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void* dispatcher);
EXCEPTION_DISPOSITION TestRecoveringHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void* dispatcher) {
  (void)frame;
  (void)dispatcher;
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) == 0 &&
      record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && context->Rax == 0) {
    context->Rax = context->Rcx;
    return ExceptionContinueExecution;
  }
  return ExceptionContinueSearch;
}

__asm__(
    "  .text\n"
    "  .globl TestFaultAndRecover\n"
    "  .def TestFaultAndRecover; .scl 2; .type 32; .endef\n"
    "TestFaultAndRecover:\n"
    "  .seh_proc TestFaultAndRecover\n"
    "  .seh_handler TestRecoveringHandler, @except\n"
    "  subq $40, %rsp\n"
    "  .seh_stackalloc 40\n"
    "  .seh_endprologue\n"
    "  xorl %eax, %eax\n"
    "  movl $4242, (%rax)\n" /* kRecoveredStoreValue */
    "  addq $40, %rsp\n"
    "  retq\n"
    "  .seh_endproc\n");

#endif

/* ---- the entry --------------------------------------------------------------- */

void TestRaiseFault(int kind) {
  switch (kind) {
    case kFaultNullWrite:
      StoreThrough(0);
      break;
    case kFaultNonCanonicalWrite:
      /* Bit 63 set, bits 62..47 clear: a general-protection fault, not a
       * page fault. */
      StoreThrough((uintptr_t)0x8000000000000000ull);
      break;
    case kFaultReadOnlyWrite:
      StoreThrough(ReadOnlyPage());
      break;
    case kFaultBusError:
#if !defined(_WIN32)
      LoadThrough(TruncatedPage());
#endif
      break;
    case kFaultDivideByZero:
      DivideByZero();
      break;
    case kFaultIllegalInstruction:
      IllegalInstruction();
      break;
    case kFaultStackOverflow:
      (void)gRecurse(0);
      break;
    case kFaultUnmappedWrite:
      StoreThrough(UnmappedPage());
      break;
    default:
      break;
  }
  (void)LoadThrough;
}
