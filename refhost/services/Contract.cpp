/*
 * Turns a contract violation into a log message, an event and, while recording, a stored report.
 * Control then returns to the caller with false, so a violation does not stop the program here.
 */
#include "velmar/debug/Contract.h"

#include <string>

#include "HostState.h"
#include "refhost/Log.h"

namespace velmar {
namespace debug {

bool BreakAfterContractDialog(const char* inExpression, const char* inSourceFile, const char* inFunctionName,
                              int32_t inLine) {
  // Null strings become empty ones, since building a std::string from null is undefined.
  refhost::ContractReport report{inExpression != nullptr ? inExpression : "",
                                 inSourceFile != nullptr ? inSourceFile : "",
                                 inFunctionName != nullptr ? inFunctionName : "", inLine};
  refhost::LogMessage message;
  message.level = refhost::LogLevel::kError;
  message.topic = refhost::LogTopic::kContract;
  message.text = "contract violation: " + report.expression + " (" + report.functionName + ", " + report.sourceFile +
                 ":" + std::to_string(inLine) + ")";
  refhost::Log(message);

  // Must be composed before the report is moved from below.
  std::string event = "ContractDialog " + report.expression + " | " + report.sourceFile + " | " + report.functionName +
                      " | " + std::to_string(inLine);
  refhost::HostState& state = refhost::HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  // Only the structured report depends on recording; the event is handed over either way, under
  // the same lock.
  if (state.mRecording) state.mContractReports.push_back(std::move(report));
  state.AddEventLocked(std::move(event));
  // The stand-in dialog never asks to break into the debugger.
  return false;
}

bool IsDebuggerAttached() { return false; }

}  // namespace debug
}  // namespace velmar
