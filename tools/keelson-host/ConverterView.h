#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "refhost/Runtime.h"

namespace keelsonhost {

// How the commands show a converter, so that list, which and inspect say
// the same things the same way.
class ConverterView {
 public:
  // The file's name without its folder. Only '/' separates folders on
  // POSIX; a backslash is a character of the name there.
  static std::string BaseName(const std::string& inPath);

  // One direction as JSON, and as one indented line of text.
  static nlohmann::json Direction(const refhost::ConverterInfo& inConverter);
  static void PrintDirection(const char* inLabel, const refhost::ConverterInfo& inConverter);
};

}  // namespace keelsonhost
