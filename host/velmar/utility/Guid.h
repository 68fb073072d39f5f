// 16-byte identifier in the usual in-memory GUID layout: a 32-bit, a 16-bit
// and a 16-bit field (little-endian on every platform we build for), then
// eight bytes in text order.
#pragma once

#include <cstdint>
#include <string>

#include "HostAPI.h"

namespace velmar {
namespace utility {

class HOST_API Guid {
 public:
  // The nil identifier: all sixteen bytes zero.
  constexpr Guid() : mData1(0), mData2(0), mData3(0), mData4{0, 0, 0, 0, 0, 0, 0, 0} {}

  constexpr Guid(uint32_t inData1, uint16_t inData2, uint16_t inData3, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3,
                 uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7)
      : mData1(inData1), mData2(inData2), mData3(inData3), mData4{b0, b1, b2, b3, b4, b5, b6, b7} {}

  // Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" without braces, in either
  // letter case. Text that does not have that form gives the nil identifier.
  explicit Guid(const char* inText);

  // Whether inText has the form the parsing constructor accepts.
  static bool IsValidText(const char* inText);

  // 36 characters: upper-case hex digits and hyphens, no braces.
  std::string AsUTF8String() const;

  bool IsNil() const;

  bool operator==(const Guid& inOther) const;
  bool operator!=(const Guid& inOther) const { return !(*this == inOther); }
  bool operator<(const Guid& inOther) const;

  uint32_t mData1;
  uint16_t mData2;
  uint16_t mData3;
  uint8_t mData4[8];
};

static_assert(sizeof(Guid) == 16, "Guid must keep the 16-byte GUID layout");

}  // namespace utility
}  // namespace velmar
