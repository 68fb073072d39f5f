#pragma once

#include <stdexcept>
#include <string>

namespace fcp7xml {

// The one kind of failure the converter reports to the user: its text names
// the line of the XML or the JSON path of the timeline that is at fault, and
// becomes the host's error text as it stands.
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const std::string& inText) : std::runtime_error(inText) {}
};

}  // namespace fcp7xml
