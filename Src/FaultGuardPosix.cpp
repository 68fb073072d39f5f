// The fault guard on POSIX systems: hardware faults arrive as signals, and a
// guarded call is a sigsetjmp point that the signal handler jumps back to
// when the host's filter decides to handle the fault.
//
// Per call this costs a thread-local load, one sigsetjmp without the signal
// mask, and the state check: before the call, each fault signal's action is
// read, and the guard's handler put back on top of any that replaced it (a
// plug-in's library constructor, an earlier selector, the application);
// the thread's mask and alternate stack are noted before and mended after
// (FaultGuardState). That is a handful of system calls once per selector
// call; the suite's data path makes none. The handlers are installed once
// per process, the alternate signal stack and the stack bounds once per
// thread, on that thread's first guarded call.
//
// A handler found in the guard's place is chained to: it gets every fault
// the guard does not handle, as the handler that was there before the
// guard does, so the application's own handler still sees faults outside
// plug-in calls.
//
// A handler found in the guard's place, or in place before the guard, whose
// code lies in the plug-in library being called (a language runtime's, such as Go's or .NET's, a
// JIT's for its guard pages, a crash reporter's) is the plug-in's own
// fault handling, and is asked first, as a plug-in's own handlers are
// asked first under structured exceptions:
// - it returns: the faulting instruction runs again. If it faults again at
//   once at the same place with the same program counter, nothing was
//   repaired, and the fault goes to the host's filter as the plug-in's
//   crash instead of looping;
// - it puts back the default action (or the guard's) and raises the signal
//   again: the raised signal is taken off the thread and the fault goes to
//   the host's filter as the plug-in's crash; the guard's handler is put
//   back.
// A handler of a library the plug-in depends on is not told apart from the
// application's: it is chained to after the filter declines.
//
// A fault signal sent into a thread while it is inside a guarded call, by
// another thread of the process (pthread_kill, tgkill), is taken as the
// plug-in's fault: the kernel's signal information names the sending
// process, never the sending thread.
//
// Thread rules: each thread has its own stack of guard frames, so a fault
// is only ever handled by a guard of the thread that raised it. A fault on
// a thread with no open guard goes to whoever handled the signal before us.

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "FaultGuard.h"
#include "FaultGuardProcessState.h"
#include "FaultGuardState.h"
#include "velmar/debug/Diagnostic.h"
#include "velmar/utility/exceptions/SEHFilter.h"

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KEELSON_HAVE_VALGRIND 1
#endif
#endif

namespace ML {
namespace FaultGuard {
namespace {

namespace sehf = velmar::utility::exceptions;

// An alternate signal stack someone else set up is kept if it is at least
// this big; ours is bigger, since the filter runs on it too.
constexpr std::size_t kMinimumKeptAltStackSize = 32 * 1024;
constexpr std::size_t kAltStackSize = 64 * 1024;

// A segmentation fault taken with the stack pointer in the stack's last page
// (where a push or call faults on the guard page below) or anywhere below it
// is a stack overflow.
constexpr uintptr_t kOverflowZoneAbove = 4 * 1024;

// Codes the host's header has no name for, since its filter never handles
// them; they are passed on with their Windows values all the same.
constexpr uint32_t kExceptionDatatypeMisalignment = 0x80000002u;
constexpr uint32_t kExceptionFloatDivideByZero = 0xC000008Eu;
constexpr uint32_t kExceptionFloatInexactResult = 0xC000008Fu;
constexpr uint32_t kExceptionFloatInvalidOperation = 0xC0000090u;
constexpr uint32_t kExceptionFloatOverflow = 0xC0000091u;
constexpr uint32_t kExceptionFloatUnderflow = 0xC0000093u;
constexpr uint32_t kExceptionBreakpoint = 0x80000003u;
constexpr uint32_t kExceptionSingleStep = 0x80000004u;

// One open guard. It lives on the stack of the guarded call, so it is valid
// exactly while the call runs; the handler reaches it only through the
// thread's top pointer.
struct Frame {
  sigjmp_buf env;
  Frame* outer;
  const void* pluginObject;  // load address of the called library, when a plug-in handler may need it
};

// What the signal handler needs of its thread. It must be readable in the
// handler without calling anything, hence trivial, constant-initialised and
// in the static TLS block (initial-exec): no lazy allocation, no
// __tls_get_addr.
struct ThreadState {
  Frame* top;                    // innermost open guard, null when none
  uintptr_t stackLimit;          // lowest address of the thread's stack, 0 if unknown
  bool ready;                    // handlers installed and this thread set up
  bool exiting;                  // the thread's alternate stack was already freed
  unsigned forwarding;           // bit per guarded signal: being handed on from this thread
  unsigned offering;             // bit per guarded signal: being offered to the plug-in's handler
  const siginfo_t* offeredInfo;  // the signal information it was offered with
  // The fault the plug-in's handler last returned from without moving the
  // program counter: the same one again at once was not repaired.
  uintptr_t retryPc;
  uintptr_t retryAddress;
  int retrySignal;
};
__attribute__((tls_model("initial-exec"))) thread_local ThreadState tState = {nullptr, 0,       false, false, 0,
                                                                              0,       nullptr, 0,     0,     0};

// The actions faults the guard does not handle are handed to. Slot 0 of a
// signal is the action in place before the guard's, written once before
// the handlers are installed; later slots are handlers found in the
// guard's place before a call, each written once (under gReinstallMutex)
// before the signal's current index moves to it, so the handler reads a
// whole action without a lock. A process that replaces the guard more
// often than there are slots keeps chaining to the last one recorded.
constexpr int kChainSlots = 32;
struct sigaction gChain[kGuardedSignalCount][kChainSlots];
// The load address of the library each recorded handler's code lies in,
// written with its slot; null when unknown.
const void* gChainObject[kGuardedSignalCount][kChainSlots];
std::atomic<int> gChainIndex[kGuardedSignalCount];
// Set once any handler was found in the guard's place: only then does a
// call look up which library it calls into.
std::atomic<bool> gHandlerReplaced{false};
std::mutex gReinstallMutex;
std::once_flag gInstallOnce;
struct sigaction gOurAction;

// The load address of the library holding inCode, or null.
const void* ObjectOf(const void* inCode) {
  Dl_info info{};
  if (inCode == nullptr || dladdr(inCode, &info) == 0) return nullptr;
  return info.dli_fbase;
}

const void* HandlerObject(const struct sigaction& inAction) {
  const void* code = (inAction.sa_flags & SA_SIGINFO) ? reinterpret_cast<const void*>(inAction.sa_sigaction)
                                                      : reinterpret_cast<const void*>(inAction.sa_handler);
  if (code == reinterpret_cast<const void*>(SIG_DFL) || code == reinterpret_cast<const void*>(SIG_IGN)) return nullptr;
  return ObjectOf(code);
}

// The library a guarded call goes into; one entry remembered per thread,
// since plug-in libraries stay mapped until the process ends.
const void* CalledObject(PluginEntryFunc inEntry) {
  thread_local PluginEntryFunc tEntry = nullptr;
  thread_local const void* tObject = nullptr;
  if (inEntry != tEntry) {
    tObject = ObjectOf(reinterpret_cast<const void*>(inEntry));
    tEntry = inEntry;
  }
  return tObject;
}

int SignalIndex(int inSignal) {
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    if (kGuardedSignals[i] == inSignal) return i;
  }
  return -1;
}

[[noreturn]] void FailLoudly(const char* inWhat) {
  // The guard cannot work; running plug-ins unguarded while claiming to
  // guard them would be worse than stopping here.
  // Into a fixed buffer: nothing is allocated on the way out.
  char line[320];
  std::snprintf(line, sizeof line, "Keelson: cannot guard plug-in calls: %s", inWhat);
  velmar::debug::WriteDiagnosticLine(line);
  std::abort();
}

// ---- the per-thread alternate signal stack --------------------------------

// Owns the alternate signal stack this thread got from us, if any. Built on
// the thread's first guarded call; its destructor runs at thread exit.
class AltStack {
 public:
  AltStack() = default;
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

  void Ensure() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kMinimumKeptAltStackSize) {
      return;  // someone else's (a sanitizer's, the host's), big enough
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The kernel's signal frame grows with the processor's register state;
    // leave room for several.
    std::size_t size = kAltStackSize;
#if defined(_SC_SIGSTKSZ)
    const long suggested = sysconf(_SC_SIGSTKSZ);
    if (suggested > 0 && static_cast<std::size_t>(suggested) * 4 > size) size = static_cast<std::size_t>(suggested) * 4;
#endif
    size = (size + page - 1) / page * page;
    // One inaccessible page below, so a handler that overflows its stack
    // faults instead of writing over whatever lies there.
    void* block = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return;  // guarded calls still work, a stack overflow is not caught
    mprotect(block, page, PROT_NONE);
    stack_t ours{};
    ours.ss_sp = static_cast<char*>(block) + page;
    ours.ss_size = size;
    ours.ss_flags = 0;
    if (sigaltstack(&ours, nullptr) != 0) {
      munmap(block, size + page);
      return;
    }
    mBlock = block;
    mBlockSize = size + page;
    mStack = ours.ss_sp;
#if defined(KEELSON_HAVE_VALGRIND)
    if (RUNNING_ON_VALGRIND) {
      mValgrindId = VALGRIND_STACK_REGISTER(static_cast<char*>(mStack), static_cast<char*>(mStack) + size);
    }
#endif
  }

  ~AltStack() {
    tState.ready = false;
    tState.exiting = true;
    if (mBlock == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == mStack) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
#if defined(KEELSON_HAVE_VALGRIND)
    if (mValgrindId != 0) VALGRIND_STACK_DEREGISTER(mValgrindId);
#endif
    munmap(mBlock, mBlockSize);
  }

 private:
  void* mBlock = nullptr;
  std::size_t mBlockSize = 0;
  void* mStack = nullptr;
#if defined(KEELSON_HAVE_VALGRIND)
  unsigned mValgrindId = 0;
#endif
};

// Not in static TLS: it has a destructor, and only the set-up reaches it.
thread_local AltStack tAltStack;

// ---- the handler ------------------------------------------------------------

uintptr_t StackPointer(const ucontext_t* inContext) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(inContext->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(inContext->uc_mcontext.sp);
#else
  (void)inContext;
  return 0;
#endif
}

// A segmentation fault of this thread running out of stack: its stack
// pointer has reached the last page of the stack or gone past it (a large
// frame moves it far below). The fault address alone does not tell: a wild
// write may hit a mapping that happens to lie next to the stack. Only known
// on threads set up for guarded calls.
bool IsStackOverflow(int inSignal, const ucontext_t* inContext) {
  const uintptr_t limit = tState.stackLimit;
  return inSignal == SIGSEGV && limit != 0 && StackPointer(inContext) < limit + kOverflowZoneAbove;
}

// The Windows exception code for a kernel-generated fault.
uint32_t ExceptionCode(int inSignal, const siginfo_t* inInfo, const ucontext_t* inContext) {
  if (inInfo->si_code <= 0) {
    // Sent by this process to this thread (raise, pthread_kill): no
    // instruction to judge by, so the signal's plain meaning.
    switch (inSignal) {
      case SIGSEGV:
        return sehf::kExceptionAccessViolation;
      case SIGBUS:
        return sehf::kExceptionInPageError;
      case SIGFPE:
        return sehf::kExceptionIntegerDivideByZero;
      case SIGTRAP:
        return kExceptionBreakpoint;
      default:
        return sehf::kExceptionIllegalInstruction;
    }
  }
  switch (inSignal) {
    case SIGTRAP:
      // int3 arrives as SI_KERNEL, a hardware breakpoint as TRAP_BRKPT.
      return inInfo->si_code == TRAP_TRACE ? kExceptionSingleStep : kExceptionBreakpoint;
    case SIGSEGV:
      return IsStackOverflow(inSignal, inContext) ? sehf::kExceptionStackOverflow : sehf::kExceptionAccessViolation;
    case SIGBUS:
      return inInfo->si_code == BUS_ADRALN ? kExceptionDatatypeMisalignment : sehf::kExceptionInPageError;
    case SIGFPE:
      switch (inInfo->si_code) {
        case FPE_INTDIV:
          return sehf::kExceptionIntegerDivideByZero;
        case FPE_INTOVF:
          return sehf::kExceptionIntegerOverflow;
        case FPE_FLTDIV:
          return kExceptionFloatDivideByZero;
        case FPE_FLTOVF:
          return kExceptionFloatOverflow;
        case FPE_FLTUND:
          return kExceptionFloatUnderflow;
        case FPE_FLTRES:
          return kExceptionFloatInexactResult;
        default:
          return kExceptionFloatInvalidOperation;
      }
    default:
      return sehf::kExceptionIllegalInstruction;
  }
}

// Hands the signal to the action that was in place before ours, as if we
// had never been installed.
//
// The action is the last handler found in the guard's place, or the one
// there before the guard. A handler that hands the signal back to the
// guard (it chains to what it replaced, which was the guard) is not asked
// again: the second time round the signal goes to the action before the
// guard.
void ForwardToPrevious(int inSignal, siginfo_t* inInfo, void* inContext, bool inKernelFault) {
  const int index = SignalIndex(inSignal);
  if (index < 0) return;
  const unsigned bit = 1u << index;
  const int slot = (tState.forwarding & bit) ? 0 : gChainIndex[index].load(std::memory_order_acquire);
  const struct sigaction& previous = gChain[index][slot];
  const bool withInfo = (previous.sa_flags & SA_SIGINFO) != 0;
  bool callHandler =
      withInfo ? previous.sa_sigaction != nullptr
               : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr;
  if (callHandler && !(previous.sa_flags & SA_ONSTACK) && inKernelFault &&
      IsStackOverflow(inSignal, static_cast<const ucontext_t*>(inContext))) {
    // That handler asked for the thread's own stack, which is used up: the
    // kernel could not have run it and would have ended the process.
    callHandler = false;
  }
  if (callHandler) {
    const unsigned wasForwarding = tState.forwarding;
    tState.forwarding |= bit;
    if (withInfo) {
      previous.sa_sigaction(inSignal, inInfo, inContext);
    } else {
      previous.sa_handler(inSignal);
    }
    tState.forwarding = wasForwarding;
    return;
  }
  // A sent signal that was ignored stays ignored. A fault cannot be
  // ignored: the kernel ends the process with the default action instead.
  if (!withInfo && previous.sa_handler == SIG_IGN && !inKernelFault) return;
  // A handler in the guard's place that asked for the default: the default
  // action itself, as the kernel would have taken it.

  // The default action. For a fault, returning re-runs the faulting
  // instruction, which now ends the process with the real signal. A sent
  // signal does not come again by itself: send it once more; it is
  // delivered when this handler returns and the signal is unblocked.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(inSignal, &fallback, nullptr);
  if (!inKernelFault) raise(inSignal);
}

uintptr_t ProgramCounter(const ucontext_t* inContext) {
#if defined(__x86_64__)
  return static_cast<uintptr_t>(inContext->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(inContext->uc_mcontext.pc);
#else
  (void)inContext;
  return 0;
#endif
}

bool IsOurs(const struct sigaction& inAction);

enum class Offer { kNoHandler, kResumed, kCrashed };

// Offers a fault inside a guarded call to a handler of the called plug-in
// that the guard displaced (see the top of this file).
Offer OfferToPlugInHandler(int inSignal, int inIndex, siginfo_t* inInfo, ucontext_t* inContext, bool inKernelFault) {
  const Frame* top = tState.top;
  const unsigned bit = 1u << inIndex;
  // Handed back by the plug-in's handler (it chains to what it replaced):
  // the same signal information comes back. A handler that left by a jump
  // of its own left the bit set; a new fault comes with information of its
  // own.
  if ((tState.offering & bit) && tState.offeredInfo == inInfo) return Offer::kNoHandler;
  if (top->pluginObject == nullptr || (tState.forwarding & bit)) return Offer::kNoHandler;
  const int slot = gChainIndex[inIndex].load(std::memory_order_acquire);
  if (gChainObject[inIndex][slot] != top->pluginObject) return Offer::kNoHandler;
  const struct sigaction& plugin = gChain[inIndex][slot];
  const bool withInfo = (plugin.sa_flags & SA_SIGINFO) != 0;
  if (withInfo ? plugin.sa_sigaction == nullptr
               : (plugin.sa_handler == SIG_DFL || plugin.sa_handler == SIG_IGN || plugin.sa_handler == nullptr)) {
    return Offer::kNoHandler;
  }
  const uintptr_t pc = ProgramCounter(inContext);
  const uintptr_t address = reinterpret_cast<uintptr_t>(inInfo->si_addr);
  if (inKernelFault && tState.retrySignal == inSignal && tState.retryPc == pc && tState.retryAddress == address) {
    tState.retrySignal = 0;
    return Offer::kCrashed;
  }
  tState.retrySignal = 0;

  tState.offering |= bit;
  tState.offeredInfo = inInfo;
  if (withInfo) {
    plugin.sa_sigaction(inSignal, inInfo, inContext);
  } else {
    plugin.sa_handler(inSignal);
  }
  tState.offering &= ~bit;

  // Asked for the default action: put back, or raised again (pending,
  // since this handler runs with the guarded signals blocked).
  bool crashed = false;
  struct sigaction now {};
  if (sigaction(inSignal, nullptr, &now) == 0 && !IsOurs(now) && !(now.sa_flags & SA_SIGINFO) &&
      (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN)) {
    sigaction(inSignal, &gOurAction, nullptr);
    crashed = true;
  }
  sigset_t pending;
  if (sigpending(&pending) == 0 && sigismember(&pending, inSignal) == 1) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, inSignal);
    const struct timespec now0 = {0, 0};
    sigtimedwait(&only, nullptr, &now0);
    crashed = true;
  }
  if (crashed) return Offer::kCrashed;
  if (inKernelFault && ProgramCounter(inContext) == pc) {
    tState.retryPc = pc;
    tState.retryAddress = address;
    tState.retrySignal = inSignal;
  }
  return Offer::kResumed;
}

void Handler(int inSignal, siginfo_t* inInfo, void* inContext) {
  const int savedErrno = errno;
  ucontext_t* context = static_cast<ucontext_t*>(inContext);
  // Faults the kernel raised for an instruction count, and a fault signal
  // this process sent to this very thread (raise, pthread_kill, tgkill with
  // its own pid), as RaiseException counts on Windows: a plug-in's crash
  // reporter that re-raises ends that way. Signals sent to the process as a
  // whole (kill, sigqueue), and anything from another process, are no
  // fault of the call.
  const bool kernelFault = inInfo != nullptr && inInfo->si_code > 0;
  const bool sentToThisThread = inInfo != nullptr && inInfo->si_code == SI_TKILL && inInfo->si_pid == getpid();
  if ((kernelFault || sentToThisThread) && tState.top != nullptr) {
    const int index = SignalIndex(inSignal);
    if (index >= 0 && OfferToPlugInHandler(inSignal, index, inInfo, context, kernelFault) == Offer::kResumed) {
      errno = savedErrno;
      return;
    }
    const uint32_t code = ExceptionCode(inSignal, inInfo, context);
    // Innermost guard first, as the frames of a structured-exception search.
    for (Frame* frame = tState.top; frame != nullptr; frame = frame->outer) {
      const int32_t disposition = sehf::InternalHiddenFilterWindowsSEHException(
          code, __FILE__, __LINE__, "ML::CallProjectConverterModuleGuarded");
      // Above 0 handles, as __except takes a filter's answer.
      if (disposition > 0) {
        // The guard's sigsetjmp saved no mask, so the jump restores none:
        // put back the mask of the interrupted code, which this handler runs
        // with the guarded signals added to.
        pthread_sigmask(SIG_SETMASK, &context->uc_sigmask, nullptr);
        siglongjmp(frame->env, 1);
      }
      // Continue the search: 0 and, since returning would only re-run the
      // faulting instruction, also anything below 0 (continue execution).
    }
  }
  errno = savedErrno;
  ForwardToPrevious(inSignal, inInfo, inContext, kernelFault);
  errno = savedErrno;
}

// ---- installation -----------------------------------------------------------

bool IsOurs(const struct sigaction& inAction) {
  return (inAction.sa_flags & SA_SIGINFO) && (inAction.sa_flags & SA_ONSTACK) && inAction.sa_sigaction == &Handler;
}

void InstallHandlers() {
  struct sigaction& action = gOurAction;
  action.sa_sigaction = &Handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kGuardedSignals) sigaddset(&action.sa_mask, signal);

  for (int i = 0; i < kGuardedSignalCount; ++i) {
    if (sigaction(kGuardedSignals[i], nullptr, &gChain[i][0]) != 0) FailLoudly("reading a signal action failed");
  }
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    struct sigaction previous {};
    if (sigaction(kGuardedSignals[i], &action, &previous) != 0) FailLoudly("installing a signal handler failed");
    gChain[i][0] = previous;
    // A plug-in library loaded before the first guarded call may have
    // installed it (a runtime's, at load).
    gChainObject[i][0] = HandlerObject(previous);
    if (gChainObject[i][0] != nullptr) gHandlerReplaced.store(true, std::memory_order_release);
    // A sanitizer may accept the call and keep its own handler; read back
    // what is really installed.
    struct sigaction installed {};
    if (sigaction(kGuardedSignals[i], nullptr, &installed) != 0 || !IsOurs(installed)) {
      FailLoudly(
          "another handler kept the fault signals (under AddressSanitizer: handle_segv, handle_sigbus and "
          "handle_sigfpe must not be 2, nor allow_user_segv_handler 0)");
    }
  }

  // The handlers stay installed for the life of the process, so the code
  // they point into must stay mapped even if the library that holds it is
  // closed.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Handler), &info) != 0 && info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

// Before each guarded call: the guard's handler on top for every fault
// signal. A handler found in its place becomes the one unhandled faults are
// chained to. Called after the handlers were first installed.
void CheckHandlers() {
  // A handler that left by a jump while a signal was handed to it.
  if (tState.top == nullptr) {
    tState.forwarding = 0;
    tState.offering = 0;
  }
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kGuardedSignals[i], nullptr, &current) != 0 || IsOurs(current)) continue;
    std::lock_guard<std::mutex> lock(gReinstallMutex);
    struct sigaction replaced {};
    if (sigaction(kGuardedSignals[i], &gOurAction, &replaced) != 0) continue;
    if (IsOurs(replaced)) continue;  // another thread was first
    const int slot = gChainIndex[i].load(std::memory_order_relaxed);
    if (slot + 1 < kChainSlots) {
      gChain[i][slot + 1] = replaced;
      gChainObject[i][slot + 1] = HandlerObject(replaced);
      gChainIndex[i].store(slot + 1, std::memory_order_release);
      gHandlerReplaced.store(true, std::memory_order_release);
    }
  }
}

// The thread's first guarded call: everything that needs a system call.
__attribute__((noinline, cold)) void SetUpThread() {
  std::call_once(gInstallOnce, InstallHandlers);

  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) tState.stackLimit = reinterpret_cast<uintptr_t>(low);
    pthread_attr_destroy(&attributes);
  }
  // A thread that is already past its thread-local destructors keeps its
  // guard but gets no new alternate stack: nothing would free it.
  if (!tState.exiting) tAltStack.Ensure();
  tState.ready = true;
}

}  // namespace

bool Call(PluginEntryFunc inEntry, int32_t inSelector, void* inRecord, int32_t& outResult) {
  if (__builtin_expect(!tState.ready, 0)) SetUpThread();
  CheckHandlers();

  // Undone after the call however it ends. On the fault path the handler
  // ran with the kernel's default floating-point control state, and the
  // jump restores none of the caller's.
  FaultGuardState state;
  state.NoteBefore();
  // The process-wide state, put back when the last call in flight ends.
  ProcessState::Enter();

  Frame frame;
  frame.outer = tState.top;
  frame.pluginObject = gHandlerReplaced.load(std::memory_order_acquire) ? CalledObject(inEntry) : nullptr;
  tState.retrySignal = 0;
  // Closes this guard however the call ends: normally, by a C++ exception
  // passing through it, or (again, harmlessly) after the jump back.
  // The state is put back on the way out too.
  struct CloseGuard {
    Frame& frame;
    FaultGuardState& state;
    bool undone;
    ~CloseGuard() {
      tState.top = frame.outer;
      if (!undone) state.UndoChanges(false);
      ProcessState::Leave();
    }
  } closeGuard{frame, state, false};
  if (sigsetjmp(frame.env, 0) == 0) {
    tState.top = &frame;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    outResult = inEntry(inSelector, inRecord);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
  }

  // Back from the handler: the filter handled a fault raised during this
  // call, in the plug-in, in host code it called back into, or in a nested
  // guarded call whose own guard declined it. This guard and any inner ones
  // are closed.
  tState.top = frame.outer;
  closeGuard.undone = true;
  state.UndoChanges(true);
  return false;
}

}  // namespace FaultGuard
}  // namespace ML
