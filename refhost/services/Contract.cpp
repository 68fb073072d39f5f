#include "velmar/debug/Contract.h"

#include <cstdio>
#include <string>

#include "HostState.h"

namespace velmar {
namespace debug {

bool BreakAfterContractDialog(const char* inExpression, const char* inSourceFile, const char* inFunctionName,
                              int32_t inLine) {
  refhost::ContractReport report{inExpression != nullptr ? inExpression : "",
                                 inSourceFile != nullptr ? inSourceFile : "",
                                 inFunctionName != nullptr ? inFunctionName : "", inLine};
  std::fprintf(stderr, "contract violation: %s (%s, %s:%d)\n", report.expression.c_str(), report.functionName.c_str(),
               report.sourceFile.c_str(), static_cast<int>(inLine));
  std::fflush(stderr);

  std::string event = "ContractDialog " + report.expression + " | " + report.sourceFile + " | " + report.functionName +
                      " | " + std::to_string(inLine);
  refhost::HostState& state = refhost::HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  if (state.mRecording) state.mContractReports.push_back(std::move(report));
  state.AddEventLocked(std::move(event));
  // The stand-in dialog never asks to break into the debugger.
  return false;
}

bool IsDebuggerAttached() { return false; }

}  // namespace debug
}  // namespace velmar
