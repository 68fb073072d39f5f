// Reads a fuzzer's input as a stream of small decisions. Past the end every
// read gives zeros, so each input decodes to something and the decoding
// never reads out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velmar/utility/UTF16String.h"

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* inData, size_t inSize) : mData(inData), mSize(inSize), mPos(0) {}

  bool AtEnd() const { return mPos >= mSize; }
  size_t Remaining() const { return AtEnd() ? 0 : mSize - mPos; }

  uint8_t Byte() { return AtEnd() ? 0 : mData[mPos++]; }

  uint16_t Unit() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }

  uint32_t Number() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= static_cast<uint32_t>(Byte()) << shift;
    return value;
  }

  // A length byte, then that many 16-bit units of any value (NULs and lone
  // surrogates included), cut short where the input ends.
  velmar::utility::UTF16String Units() {
    const size_t length = Byte();
    velmar::utility::UTF16String text;
    for (size_t i = 0; i < length && Remaining() >= 2; ++i) text.push_back(static_cast<char16_t>(Unit()));
    return text;
  }

 private:
  const uint8_t* mData;
  size_t mSize;
  size_t mPos;
};

}  // namespace fuzz
