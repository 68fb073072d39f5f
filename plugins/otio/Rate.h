#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace otio {

// A frame rate as an exact fraction: 24/1, 25/1, and the NTSC rates
// 24000/1001, 30000/1001 and 60000/1001 that their decimal names (23.976,
// 29.97, 59.94) only approximate. Every RationalTime of a timeline is
// written at Value(), so times in seconds are exact.
class Rate {
 public:
  constexpr Rate() = default;
  constexpr Rate(int64_t inNumerator, int64_t inDenominator) : mNum(inNumerator), mDen(inDenominator) {}

  // The rate a decimal number names: a whole number as it stands; a number
  // within 0.005 of n*1000/1001 (23.976, 23.98, 29.97, 59.94, as written by
  // hand or as the double of the fraction) as that fraction; any other
  // value to a millionth. Nothing for a value not above 0 or above 1000.
  static std::optional<Rate> FromValue(double inValue);

  int64_t Numerator() const { return mNum; }
  int64_t Denominator() const { return mDen; }
  double Value() const { return static_cast<double>(mNum) / static_cast<double>(mDen); }
  // Frames counted per second of timecode: 30 for 29.97.
  int64_t Nominal() const { return (mNum + mDen - 1) / mDen; }
  bool IsWhole() const { return mDen == 1; }

  // As people write it: "24", "29.97", "23.976", "59.94", "12.5".
  std::string Text() const;

  bool operator==(const Rate& inOther) const { return mNum == inOther.mNum && mDen == inOther.mDen; }
  bool operator!=(const Rate& inOther) const { return !(*this == inOther); }

 private:
  int64_t mNum = 24;
  int64_t mDen = 1;
};

}  // namespace otio
