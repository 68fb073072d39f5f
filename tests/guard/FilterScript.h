// Lets a test script the answers of the host's fault filter one call at a
// time (the host itself can only force one answer for every call), and see
// the arguments the guard passed. Linked only into the nesting test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace keelson_test {

// The next filter calls answer these, in order; after them the host's own
// rule answers again. The host's filter is still called every time, so its
// counters stay right.
void ScriptFilterAnswers(std::initializer_list<int32_t> inAnswers);
void ClearFilterScript();

struct FilterArguments {
  uint32_t code;
  std::string sourceFile;
  uint32_t line;
  std::string functionName;
};
// What the last filter call was given.
FilterArguments LastFilterArguments();

}  // namespace keelson_test
