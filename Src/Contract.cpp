/*
 * Turns one failed contract check into a dialog, an optional debugger stop and then an error, in
 * that order. The kind of check matters only in the last step.
 */
#include "Contract.h"

#include "velmar/config/ThrowError.h"
#include "velmar/debug/Contract.h"

namespace ML {
namespace Contract {

namespace {
constexpr uint32_t kContractErrorCategory = 105;
constexpr int32_t kInputContractCode = 25;
constexpr int32_t kOutputContractCode = 26;
constexpr const char* kInputContractKey =
    "$$$/velmar/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!";
constexpr const char* kOutputContractKey =
    "$$$/velmar/utility/Error/Contract/OutputContractViolation=An output contract violation has occurred!";

void BreakIntoDebugger() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");
#else
  __builtin_trap();
#endif
}
}  // namespace

void ReportViolation(Kind inKind, const char* inExpression, const char* inSourceFile, const char* inFunctionName,
                     int32_t inLine) {
  // The dialog call stands first so that it runs with or without a debugger; with none attached,
  // the trap would by default end the process before the error is raised.
  if (velmar::debug::BreakAfterContractDialog(inExpression, inSourceFile, inFunctionName, inLine) &&
      velmar::debug::IsDebuggerAttached()) {
    BreakIntoDebugger();
  }
  const bool input = inKind == Kind::kInput;
  const velmar::config::ReplacementValue none;
  // A non-null BinaryData source of 0 bytes fails an input check, so it arrives here with category
  // 105 and code 25.
  velmar::config::ThrowError(velmar::config::kErrorLevel_Default, input ? kInputContractKey : kOutputContractKey,
                             kContractErrorCategory, input ? kInputContractCode : kOutputContractCode, true, none, none,
                             none, none);
}

}  // namespace Contract
}  // namespace ML
