// Contract checks: a failed precondition or postcondition is shown in the
// host's contract dialog and reported through its error call; when that
// returns, the operation goes on as though the check had passed.
#pragma once

#include <cstdint>

namespace ML {
namespace Contract {

enum class Kind { kInput, kOutput };

// Reports one failed check with the condition's source text, the source
// file, the qualified function name and the line.
void ReportViolation(Kind inKind, const char* inExpression, const char* inSourceFile, const char* inFunctionName,
                     int32_t inLine);

}  // namespace Contract
}  // namespace ML

#define KEELSON_INPUT_CONTRACT(condition, functionName)                                                            \
  do {                                                                                                             \
    if (!(condition))                                                                                              \
      ::ML::Contract::ReportViolation(::ML::Contract::Kind::kInput, #condition, __FILE__, functionName, __LINE__); \
  } while (false)

#define KEELSON_OUTPUT_CONTRACT(condition, functionName)                                                            \
  do {                                                                                                              \
    if (!(condition))                                                                                               \
      ::ML::Contract::ReportViolation(::ML::Contract::Kind::kOutput, #condition, __FILE__, functionName, __LINE__); \
  } while (false)
