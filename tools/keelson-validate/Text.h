// UTF-8 and UTF-16 for the validator, through the host's own conversions.
// A path crosses without loss (on POSIX a byte that is not valid UTF-8
// becomes a lone surrogate U+DC80 to U+DCFF), so any file name reaches the
// plug-in whole; text meant for people shows a lone surrogate as U+FFFD.
#pragma once

#include <string>

namespace keelsonvalidate {

std::u16string WideFromPath(const std::string& inPath);
std::string ReadableText(const std::u16string& inText);
// Units of a fixed text field up to its first NUL, never past inUnits.
std::u16string FieldText(const uint16_t* inField, size_t inUnits);

}  // namespace keelsonvalidate
