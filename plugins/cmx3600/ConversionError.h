#pragma once

#include <stdexcept>
#include <string>

namespace cmx3600 {

// The one kind of failure the converter reports to the user: its text names
// the line of the EDL or the JSON path of the timeline that is at fault, and
// becomes the host's error text as it stands.
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const std::string& inText) : std::runtime_error(inText) {}
};

}  // namespace cmx3600
