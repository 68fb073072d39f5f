#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "velmar/utility/UTF16String.h"

namespace keelsonhost {

// The host's JSON: every document is an object whose "format" member says
// which layout it has; every string in it is valid UTF-8. Bump
// kJsonFormat when a member changes meaning or goes away (adding members
// does not need it).
class JsonText {
 public:
  static constexpr int kJsonFormat = 1;

  // A new document: {"format": kJsonFormat}.
  static nlohmann::json Document();
  // The document as one line of text.
  static std::string Dump(const nlohmann::json& inDocument);

  // A file name or other bytes from the system: valid UTF-8 as it is; a
  // byte that is not becomes U+FFFD, and the exact bytes are kept beside it
  // under inKey + "Bytes", escaped as ASCII ("\xFF", "\\" for a backslash).
  static void PutName(nlohmann::json& ioObject, const std::string& inKey, const std::string& inBytes);
  // Plug-in text: a lone surrogate becomes U+FFFD.
  static std::string Text(const velmar::utility::UTF16String& inText);

  static bool IsValidUTF8(const std::string& inBytes);
  static std::string Escaped(const std::string& inBytes);
};

}  // namespace keelsonhost
