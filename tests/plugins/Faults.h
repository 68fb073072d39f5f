/* Faults a test plug-in raises on demand, each with inline assembly so the
 * compiler cannot optimise it away or move it. */
#ifndef KEELSON_TEST_FAULTS_H
#define KEELSON_TEST_FAULTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TestFaultKind {
  kFaultNone = 0,
  kFaultNullWrite = 1,          /* store through address 0 */
  kFaultNonCanonicalWrite = 2,  /* store through a non-canonical address */
  kFaultReadOnlyWrite = 3,      /* store into a read-only page */
  kFaultBusError = 4,           /* read past the end of a truncated mapped file (POSIX) */
  kFaultDivideByZero = 5,       /* integer division by zero */
  kFaultIllegalInstruction = 6, /* ud2 */
  kFaultStackOverflow = 7,      /* unbounded recursion */
  kFaultUnmappedWrite = 8       /* store into a page that was mapped and then unmapped */
} TestFaultKind;

/* Raises the fault; returns only for kFaultNone (or a fault the platform
 * cannot produce, e.g. a bus error on Windows). */
void TestRaiseFault(int kind);

#if defined(_WIN32)
/* Windows: a store through address 0 inside a function whose own
 * structured-exception handler repairs it, as a plug-in's __try/__except
 * would: the handler redirects the store to *target, which then holds
 * kRecoveredStoreValue. The fault never leaves the function. */
enum { kFaultCaughtByPlugin = 9, kRecoveredStoreValue = 4242 };
void TestFaultAndRecover(int32_t* target);
#endif

#ifdef __cplusplus
}
#endif

#endif
