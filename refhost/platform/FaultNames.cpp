/*
 * Turns fault codes and signal numbers into words for messages. One constant table holds the
 * codes, and the functions that take a code search it through the same lookup, while signal
 * numbers are named by a switch of their own. An unknown value gives null, except in the full
 * description, which falls back to the code in hexadecimal. The pointers handed out refer to
 * string literals, so a caller frees nothing, and the calls need no order.
 */
#include "refhost/FaultNames.h"

#include <csignal>
#include <cstdio>

namespace refhost {
namespace {

// A null signal means that the row names no POSIX counterpart. The words are set in every row, and
// DescribeFault depends on that, since it builds a std::string from them without a check.
struct FaultName {
  uint32_t code;
  const char* words;
  const char* signal;  // the POSIX signal a fault of this kind arrives as
};

// The codes a plug-in can raise by a fault or by RaiseException that have a
// name, and the informational ones a runtime or debugger uses.
constexpr FaultName kFaultNames[] = {
    {0xC0000005u, "access violation", "SIGSEGV"},
    {0xC0000006u, "in-page error", "SIGBUS"},
    {0x80000002u, "datatype misalignment", "SIGBUS"},
    {0xC0000094u, "integer divide by zero", "SIGFPE"},
    {0xC0000095u, "integer overflow", "SIGFPE"},
    {0xC000008Cu, "array bounds exceeded", nullptr},
    {0xC000008Du, "floating-point denormal operand", "SIGFPE"},
    {0xC000008Eu, "floating-point divide by zero", "SIGFPE"},
    {0xC000008Fu, "floating-point inexact result", "SIGFPE"},
    {0xC0000090u, "floating-point invalid operation", "SIGFPE"},
    {0xC0000091u, "floating-point overflow", "SIGFPE"},
    {0xC0000092u, "floating-point stack check", "SIGFPE"},
    {0xC0000093u, "floating-point underflow", "SIGFPE"},
    {0xC00002B4u, "multiple floating-point faults", "SIGFPE"},
    {0xC00002B5u, "multiple floating-point traps", "SIGFPE"},
    {0xC000001Du, "illegal instruction", "SIGILL"},
    // A privileged instruction is a general-protection fault on x86 Linux.
    {0xC0000096u, "privileged instruction", "SIGSEGV"},
    {0xC00000FDu, "stack overflow", "SIGSEGV"},
    {0x80000003u, "breakpoint", "SIGTRAP"},
    {0x80000004u, "single step", "SIGTRAP"},
    {0x80000001u, "guard page violation", nullptr},
    {0xC0000008u, "invalid handle", nullptr},
    {0xC0000025u, "noncontinuable exception", nullptr},
    {0xC0000026u, "invalid disposition", nullptr},
    {0xC0000374u, "heap corruption", nullptr},
    {0xC0000409u, "stack buffer overrun", nullptr},
    {0xC0000417u, "invalid C runtime parameter", nullptr},
    {0xC0000420u, "assertion failure", nullptr},
    {0x40010005u, "control-C", nullptr},
    {0x40010008u, "control-break", nullptr},
    {0x40010006u, "debugger output string", nullptr},
    {0x4001000Au, "debugger output wide string", nullptr},
    {0x406D1388u, "thread naming", nullptr},
    {0xE06D7363u, "C++ exception", nullptr},
    {0x20474343u, "C++ exception", nullptr},
    {0x21474343u, "C++ exception unwind", nullptr},
    {0x22474343u, "C++ forced unwind", nullptr},
};

// A linear search in which the first row with the code wins, so a second row for the same code
// would never be reached. The result points into the static table and stays valid.
const FaultName* Find(uint32_t inCode) {
  for (const FaultName& name : kFaultNames) {
    if (name.code == inCode) return &name;
  }
  return nullptr;
}

}  // namespace

const char* FaultCodeWords(uint32_t inCode) {
  const FaultName* name = Find(inCode);
  return name != nullptr ? name->words : nullptr;
}

// Null has two meanings here: the code is not in the table, or its row has no signal. For
// 0xC0000374 this gives null while FaultCodeWords still gives "heap corruption".
const char* FaultCodeSignal(uint32_t inCode) {
  const FaultName* name = Find(inCode);
  return name != nullptr ? name->signal : nullptr;
}

const char* SignalName(int inSignal) {
  switch (inSignal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
#if !defined(_WIN32)
    // The C library on Windows defines only the six signals above, so these cases would not
    // compile there.
    case SIGBUS:
      return "SIGBUS";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGKILL:
      return "SIGKILL";
    case SIGSYS:
      return "SIGSYS";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGALRM:
      return "SIGALRM";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
#endif
    default:
      return nullptr;
  }
}

// For 0xC0000005 the text is "access violation (SIGSEGV, 0xC0000005)" on POSIX and "access
// violation (0xC0000005)" on Windows. A code without a row, such as 0x12345678, gives "exception
// 0x12345678".
std::string DescribeFault(uint32_t inCode) {
  // The text takes 11 bytes: "0x", eight digits and the terminator.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(inCode));
  const FaultName* name = Find(inCode);
  if (name == nullptr) return std::string("exception ") + hex;
  std::string text = name->words;
  text += " (";
#if !defined(_WIN32)
  if (name->signal != nullptr) {
    text += name->signal;
    text += ", ";
  }
#endif
  text += hex;
  text += ")";
  return text;
}

}  // namespace refhost
