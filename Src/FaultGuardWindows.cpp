// The fault guard on 64-bit Windows: structured exception handling.
//
// MinGW's GCC has no __try/__except, so the guarded call goes through a
// small assembly thunk whose unwind data names a frame-based exception
// handler. The system's dispatcher reaches that handler the way it reaches
// any __except block: after every handler of the frames below it (the
// plug-in's own included) has declined. When the host's filter handles the
// exception, the handler unwinds the frames below the thunk with
// RtlUnwindEx and resumes at a landing point inside the thunk, which returns
// a fault marker instead of the plug-in's result. The thunk keeps its own
// state in its own frame and in the caller's, so guards nest and every
// thread is independent.
//
// A stack overflow needs more: by the time the frame handlers would be
// reached, the dispatcher may itself run out of the little stack that is
// left. A vectored handler, called first and with hardly any stack use,
// takes STATUS_STACK_OVERFLOW alone: when a guard is open on the faulting
// thread, it asks the filter and, when the filter handles, moves execution
// straight to the thunk's landing point on the guard's frame. The thunk
// saves every non-volatile register in its prologue, so the landing can
// restore the caller's registers without unwinding the abandoned frames.
// The stack's guard page is re-armed afterwards in normal context.
//
// The C++ exceptions of the compiler the module is built with pass through
// the guard without asking the filter: they belong to host code (a host
// callback that throws through the plug-in's frames to the host's catch),
// and taking one would unwind it to the guard's landing point, where no
// catch ends it: the runtime would count it as in flight for good and never
// free it. Every other code, an MSVC-built plug-in's C++ exception
// (0xE06D7363) in a GCC-built module included, is put to the filter.
//
// The crash report is made by the caller, after the guard has returned,
// because little stack may be left while an exception is dispatched.

#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FaultGuard.h"
#include "FaultGuardProcessState.h"
#include "FaultGuardState.h"
#include "velmar/debug/Diagnostic.h"
#include "velmar/utility/exceptions/SEHFilter.h"

namespace ML {
namespace FaultGuard {
namespace {

namespace sehf = velmar::utility::exceptions;

// What the thunk returns in its upper 32 bits: 0 after a normal return (the
// plug-in's result is the lower half), otherwise how the call was left.
constexpr uint64_t kLeftByFault = uint64_t{1} << 32;
constexpr uint64_t kLeftByStackOverflow = uint64_t{2} << 32;

// One open guard, in the caller's frame. The thread's innermost one is
// found through thread-local storage; each points to the next one out.
struct GuardState {
  GuardState* outer;
  uintptr_t frameStackPointer;  // the thunk's stack pointer after its prologue, set by the thunk
};
static_assert(offsetof(GuardState, frameStackPointer) == 8, "the thunk stores at 8(%r9)");

}  // namespace
}  // namespace FaultGuard
}  // namespace ML

extern "C" {
// The thunk: calls inEntry(inSelector, inRecord), having filled in the
// frame pointer of the GuardState ioState. Returns the result zero-extended, or a kLeftBy... marker.
uint64_t keelson_fault_guard_thunk(PluginEntryFunc inEntry, int32_t inSelector, void* inRecord, void* ioState);
// Where a handled exception resumes: the thunk's epilogue, on its frame,
// with the marker in RAX.
extern char keelson_fault_guard_landing[];
// The thunk's frame-based handler, named in its unwind data for both the
// exception and the unwind phase.
EXCEPTION_DISPOSITION keelson_fault_guard_frame_handler(EXCEPTION_RECORD* inRecord, void* inEstablisherFrame,
                                                        CONTEXT* inContext, void* inDispatcherContext);
}

// The thunk's frame, from its stack pointer after the prologue (which is
// also the establisher frame the dispatcher reports):
//   [rsp +   0,  32)  home space of the plug-in's entry point
//   [rsp +  32,  40)  the GuardState pointer
//   [rsp +  48, 208)  xmm6 to xmm15
//   [rsp + 216, 280)  r15, r14, r13, r12, rdi, rsi, rbx, rbp (pushed)
//   [rsp + 280]       the return address
// The entry's stack is 8 modulo 16 after the call; eight pushes and 216
// bytes make it 0 again, as the call to the plug-in needs.
__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl keelson_fault_guard_thunk\n"
    "  .def keelson_fault_guard_thunk; .scl 2; .type 32; .endef\n"
    "keelson_fault_guard_thunk:\n"
    "  .seh_proc keelson_fault_guard_thunk\n"
    "  .seh_handler keelson_fault_guard_frame_handler, @except, @unwind\n"
    "  pushq %rbp\n"
    "  .seh_pushreg %rbp\n"
    "  pushq %rbx\n"
    "  .seh_pushreg %rbx\n"
    "  pushq %rsi\n"
    "  .seh_pushreg %rsi\n"
    "  pushq %rdi\n"
    "  .seh_pushreg %rdi\n"
    "  pushq %r12\n"
    "  .seh_pushreg %r12\n"
    "  pushq %r13\n"
    "  .seh_pushreg %r13\n"
    "  pushq %r14\n"
    "  .seh_pushreg %r14\n"
    "  pushq %r15\n"
    "  .seh_pushreg %r15\n"
    "  subq $216, %rsp\n"
    "  .seh_stackalloc 216\n"
    "  movaps %xmm6, 48(%rsp)\n"
    "  .seh_savexmm %xmm6, 48\n"
    "  movaps %xmm7, 64(%rsp)\n"
    "  .seh_savexmm %xmm7, 64\n"
    "  movaps %xmm8, 80(%rsp)\n"
    "  .seh_savexmm %xmm8, 80\n"
    "  movaps %xmm9, 96(%rsp)\n"
    "  .seh_savexmm %xmm9, 96\n"
    "  movaps %xmm10, 112(%rsp)\n"
    "  .seh_savexmm %xmm10, 112\n"
    "  movaps %xmm11, 128(%rsp)\n"
    "  .seh_savexmm %xmm11, 128\n"
    "  movaps %xmm12, 144(%rsp)\n"
    "  .seh_savexmm %xmm12, 144\n"
    "  movaps %xmm13, 160(%rsp)\n"
    "  .seh_savexmm %xmm13, 160\n"
    "  movaps %xmm14, 176(%rsp)\n"
    "  .seh_savexmm %xmm14, 176\n"
    "  movaps %xmm15, 192(%rsp)\n"
    "  .seh_savexmm %xmm15, 192\n"
    "  .seh_endprologue\n"
    "  movq %r9, 32(%rsp)\n"
    "  movq %rsp, 8(%r9)\n"  // GuardState::frameStackPointer
    "  movq %rcx, %rax\n"
    "  movl %edx, %ecx\n"
    "  movq %r8, %rdx\n"
    "  callq *%rax\n"
    "  movl %eax, %eax\n"  // the plug-in's 32-bit result, upper half 0
    "  .globl keelson_fault_guard_landing\n"
    "keelson_fault_guard_landing:\n"
    "  movaps 48(%rsp), %xmm6\n"
    "  movaps 64(%rsp), %xmm7\n"
    "  movaps 80(%rsp), %xmm8\n"
    "  movaps 96(%rsp), %xmm9\n"
    "  movaps 112(%rsp), %xmm10\n"
    "  movaps 128(%rsp), %xmm11\n"
    "  movaps 144(%rsp), %xmm12\n"
    "  movaps 160(%rsp), %xmm13\n"
    "  movaps 176(%rsp), %xmm14\n"
    "  movaps 192(%rsp), %xmm15\n"
    "  addq $216, %rsp\n"
    "  popq %r15\n"
    "  popq %r14\n"
    "  popq %r13\n"
    "  popq %r12\n"
    "  popq %rdi\n"
    "  popq %rsi\n"
    "  popq %rbx\n"
    "  popq %rbp\n"
    "  retq\n"
    "  .seh_endproc\n");

namespace ML {
namespace FaultGuard {
namespace {

constexpr DWORD kStackOverflow = 0xC00000FDu;  // STATUS_STACK_OVERFLOW
static_assert(kStackOverflow == sehf::kExceptionStackOverflow, "the host's code for a stack overflow");

// Codes of the module's own compiler's C++ exceptions in flight: GCC's
// throw, unwind and forced-unwind codes ("GCC" with 0x20, 0x21, 0x22 on
// top), or MSVC's ("msc" | 0xE0).
bool IsOwnCxxException(DWORD inCode) {
#if defined(_MSC_VER)
  return inCode == 0xE06D7363u;
#else
  const DWORD top = inCode >> 24;
  return (inCode & 0x00FFFFFFu) == 0x00474343u && top >= 0x20u && top <= 0x22u;
#endif
}

int32_t AskFilter(DWORD inCode) {
  return sehf::InternalHiddenFilterWindowsSEHException(static_cast<uint32_t>(inCode), __FILE__, __LINE__,
                                                       "ML::CallProjectConverterModuleGuarded");
}

// ---- process-wide set-up ------------------------------------------------------

// Set once, before the first guard opens; the vectored handler reads them
// without a lock (the TLS index is valid before the handler is added).
DWORD gTlsIndex = TLS_OUT_OF_INDEXES;
std::atomic<void*> gVectoredHandler{nullptr};
std::atomic<bool> gReady{false};
INIT_ONCE gSetUpOnce = INIT_ONCE_STATIC_INIT;

GuardState* InnermostGuard() { return static_cast<GuardState*>(TlsGetValue(gTlsIndex)); }

// The stack of the current thread, from its thread information block.
bool OnThisThreadsStack(uintptr_t inAddress) {
  const NT_TIB* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
  return inAddress < reinterpret_cast<uintptr_t>(tib->StackBase);
}

LONG CALLBACK StackOverflowHandler(EXCEPTION_POINTERS* inPointers) {
  // Called for every exception in the process, first of all: decide by the
  // code alone before touching anything else.
  if (inPointers->ExceptionRecord->ExceptionCode != kStackOverflow) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT* context = inPointers->ContextRecord;
  const uintptr_t faultingStack = static_cast<uintptr_t>(context->Rsp);
  // Innermost guard first, as the frame handlers would be asked. Only a
  // guard whose frame lies above the overflowing code on this very stack
  // can take it over.
  for (GuardState* guard = InnermostGuard(); guard != nullptr; guard = guard->outer) {
    const uintptr_t frame = guard->frameStackPointer;
    if (frame == 0 || faultingStack >= frame || !OnThisThreadsStack(frame)) continue;
    // As __except takes a filter's answer: above 0 handles.
    if (AskFilter(kStackOverflow) > 0) {
      context->Rsp = frame;
      context->Rip = reinterpret_cast<DWORD64>(keelson_fault_guard_landing);
      context->Rax = kLeftByStackOverflow;
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    // Declined, or "continue execution", which would only overflow again:
    // the next guard out is asked.
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

BOOL CALLBACK SetUpProcess(INIT_ONCE*, void*, void**) {
  gTlsIndex = TlsAlloc();
  if (gTlsIndex == TLS_OUT_OF_INDEXES) return FALSE;
  // Last among the vectored handlers, so the host's and the plug-ins' own
  // are asked before it.
  gVectoredHandler.store(AddVectoredExceptionHandler(0, StackOverflowHandler), std::memory_order_release);
  return TRUE;
}

[[noreturn]] void FailLoudly() {
  // Without thread-local storage no guard can be kept; running plug-ins
  // unguarded while claiming to guard them would be worse than stopping.
  velmar::debug::WriteDiagnosticLine("Keelson: cannot guard plug-in calls: no thread-local storage index");
  std::abort();
}

__attribute__((noinline, cold)) void SetUp() {
  if (!InitOnceExecuteOnce(&gSetUpOnce, SetUpProcess, nullptr, nullptr)) FailLoudly();
  gReady.store(true, std::memory_order_release);
}

// Withdraws the vectored handler when the library is unloaded (or the
// program that holds this code ends): it must not be called once the code
// it points into is gone.
struct ProcessTeardown {
  ProcessTeardown() = default;
  ProcessTeardown(const ProcessTeardown&) = delete;
  ProcessTeardown& operator=(const ProcessTeardown&) = delete;
  ~ProcessTeardown() {
    void* handler = gVectoredHandler.exchange(nullptr);
    if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
    if (gTlsIndex != TLS_OUT_OF_INDEXES) {
      TlsFree(gTlsIndex);
      gTlsIndex = TLS_OUT_OF_INDEXES;
    }
    gReady.store(false);
  }
};
ProcessTeardown gTeardown;

}  // namespace

bool Call(PluginEntryFunc inEntry, int32_t inSelector, void* inRecord, int32_t& outResult) {
  if (__builtin_expect(!gReady.load(std::memory_order_acquire), 0)) SetUp();

  GuardState state{InnermostGuard(), 0};
  // What the call may leave changed (the thread's floating-point control;
  // the process's error mode, unhandled-exception filter, working folder
  // and locale, once no other call is in flight) is put back however it
  // ends, a C++ exception passing through included.
  struct RestoreProcessState {
    FaultGuardState noted;
    bool afterFault = false;
    ~RestoreProcessState() {
      noted.UndoChanges(afterFault);
      ProcessState::Leave();
    }
  } restore;
  restore.noted.NoteBefore();
  ProcessState::Enter();

  TlsSetValue(gTlsIndex, &state);
  const uint64_t left = keelson_fault_guard_thunk(inEntry, inSelector, inRecord, &state);
  // This guard and any inner ones that a fault skipped are closed.
  TlsSetValue(gTlsIndex, state.outer);

  if ((left >> 32) == 0) {
    outResult = static_cast<int32_t>(static_cast<uint32_t>(left));
    return true;
  }
  // Back on the guard's frame after a handled exception; the abandoned code
  // may have left values on the x87 register stack.
  restore.afterFault = true;
  if (left == kLeftByStackOverflow) {
    // The overflow used up the stack's guard page; without it the next
    // overflow on this thread would end the process.
    _resetstkoflw();
  }
  return false;
}

}  // namespace FaultGuard
}  // namespace ML

// Called by the dispatcher for an exception raised below the thunk, and
// again when an unwind passes the thunk's frame.
EXCEPTION_DISPOSITION keelson_fault_guard_frame_handler(EXCEPTION_RECORD* inRecord, void* inEstablisherFrame,
                                                        CONTEXT* /*inContext*/, void* inDispatcherContext) {
  using namespace ML::FaultGuard;
  if (inRecord->ExceptionFlags & EXCEPTION_UNWIND) {
    // Unwinding to our own landing point: Call closes the guard itself.
    // Unwinding past the thunk (a C++ exception, an outer guard's unwind, a
    // longjmp) closes this guard here, or the thread would keep a pointer to
    // a frame that no longer exists.
    if ((inRecord->ExceptionFlags & EXCEPTION_TARGET_UNWIND) == 0) {
      const GuardState* state = *reinterpret_cast<GuardState* const*>(static_cast<char*>(inEstablisherFrame) + 32);
      TlsSetValue(gTlsIndex, state->outer);
    }
    return ExceptionContinueSearch;
  }
  const DWORD code = inRecord->ExceptionCode;
  if (IsOwnCxxException(code)) return ExceptionContinueSearch;
  // A stack overflow was already put to the filter by the vectored handler,
  // for every open guard; asking again here would ask twice.
  if (code == kStackOverflow && gVectoredHandler.load(std::memory_order_acquire) != nullptr) {
    return ExceptionContinueSearch;
  }
  // The filter's answer as __except takes it: above 0 handles, 0 searches
  // on, below 0 continues at the faulting instruction.
  const int32_t disposition = AskFilter(code);
  if (disposition > 0) {
    DISPATCHER_CONTEXT* dispatcher = static_cast<DISPATCHER_CONTEXT*>(inDispatcherContext);
    const uint64_t marker = code == kStackOverflow ? kLeftByStackOverflow : kLeftByFault;
    RtlUnwindEx(inEstablisherFrame, keelson_fault_guard_landing, inRecord, reinterpret_cast<void*>(marker),
                dispatcher->ContextRecord, dispatcher->HistoryTable);
    // RtlUnwindEx does not return.
  }
  if (disposition < 0) return ExceptionContinueExecution;
  return ExceptionContinueSearch;
}
