#pragma once

#include <stdexcept>
#include <string>

namespace otio {

// The one kind of failure a converter reports to the user: its text names
// the line of the source file or the JSON path of the timeline that is at
// fault, and becomes the host's error text as it stands.
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const std::string& inText) : std::runtime_error(inText) {}
};

}  // namespace otio
