// What a fuzz target does when the code under test breaks a rule it must
// keep: name the rule and the place, then trap, so libFuzzer reports a crash
// and keeps the input that caused it.
#pragma once

#include <cstdio>
#include <string>

#include "velmar/utility/UTF16String.h"

#define FUZZ_CHECK(condition)                                                                   \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "fuzz check failed: %s at %s:%d\n", #condition, __FILE__, __LINE__); \
      std::fflush(stderr);                                                                      \
      __builtin_trap();                                                                         \
    }                                                                                           \
  } while (0)

namespace fuzz {

// A wide string as readable ASCII, for messages: NUL as \0, anything
// outside printable ASCII as \uXXXX.
inline std::string Printable(const velmar::utility::UTF16String& inText) {
  std::string text;
  for (char16_t unit : inText) {
    if (unit == 0) {
      text += "\\0";
    } else if (unit >= 0x20 && unit < 0x7F && unit != '\\') {
      text += static_cast<char>(unit);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
      text += escaped;
    }
  }
  return text;
}

}  // namespace fuzz
