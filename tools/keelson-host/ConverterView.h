#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "Keelson/IProjectConverterModule.h"
#include "velmar/utility/UTF16String.h"

namespace keelsonhost {

// How the commands show a converter module and match extensions, so that
// list, which, inspect, open and save say the same things the same way.
class ConverterView {
 public:
  // The file's name without its folder. Only '/' separates folders on
  // POSIX; a backslash is a character of the name there.
  static std::string BaseName(const std::string& inPath);

  // The factory's extension comparison: the units A to Z taken as a to z,
  // nothing else folded, the extension found anywhere in the module's text.
  static bool ContainsExtension(const velmar::utility::UTF16String& inText,
                                const velmar::utility::UTF16String& inExtension);

  // The description part of a module's filter string (up to its first NUL).
  static velmar::utility::UTF16String FormatDescription(ML::IProjectConverterModule& inModule, int32_t inKind);

  // One direction as JSON, and as one indented line of text.
  static nlohmann::json Direction(ML::IProjectConverterModule& inModule, int32_t inKind);
  static void PrintDirection(const char* inLabel, ML::IProjectConverterModule& inModule, int32_t inKind);

  // The extension the importer takes from a filter pair: the text between
  // the first "(" and the first ")", without its first two units when it
  // holds "*.", in capitals (A to Z only). False when it takes none.
  static bool ImporterExtension(const velmar::utility::UTF16String& inFilter,
                                velmar::utility::UTF16String& outExtension);
};

}  // namespace keelsonhost
