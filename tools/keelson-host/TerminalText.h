#pragma once

#include <string>

#include "velmar/utility/UTF16String.h"

namespace keelsonhost {

// Text for the user's terminal from sources the host does not control:
// plug-in names, descriptions and messages, file names. Control characters
// (C0, DEL, C1) and the line and paragraph separators U+2028 and U+2029
// would let such text fake lines of output or send the terminal escape
// sequences, so each is written as an escape: \n, \r and \t as such, others
// as \xHH or \uHHHH. Bytes that are not valid UTF-8, and lone surrogates,
// are written as \xHH and \uHHHH too. Everything else passes as it is.
class TerminalText {
 public:
  static std::string FromUTF16(const velmar::utility::UTF16String& inText);
  // UTF-8 text, or a file name in the system's form.
  static std::string FromBytes(const std::string& inText);
};

}  // namespace keelsonhost
