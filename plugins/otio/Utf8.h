#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace otio {

// One UTF-8 sequence from inText at ioIndex: its code point in outCodePoint
// and ioIndex moved past it; false, both left alone, when the bytes there are
// no sequence (a stray or missing continuation byte, one cut short by the
// end, an overlong form). Surrogates and values above U+10FFFF decode;
// whether they are allowed is the reader's to say (IsScalarValue).
inline bool DecodeUtf8(std::string_view inText, size_t& ioIndex, uint32_t& outCodePoint) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(inText.data());
  const unsigned char c = bytes[ioIndex];
  size_t length;
  uint32_t min;
  uint32_t cp;
  if (c < 0x80) {
    length = 1, min = 0, cp = c;
  } else if ((c & 0xE0) == 0xC0) {
    length = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return false;
  }
  if (inText.size() - ioIndex < length) return false;
  for (size_t k = 1; k < length; ++k) {
    if ((bytes[ioIndex + k] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (bytes[ioIndex + k] & 0x3F);
  }
  if (cp < min) return false;
  outCodePoint = cp;
  ioIndex += length;
  return true;
}

// A code point that well-formed UTF-8 may hold: not a surrogate, not above
// U+10FFFF.
inline bool IsScalarValue(uint32_t inCodePoint) {
  return inCodePoint <= 0x10FFFF && (inCodePoint < 0xD800 || inCodePoint > 0xDFFF);
}

}  // namespace otio
