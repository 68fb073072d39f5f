/*
 * Maps a decimal frame rate to a fraction and back to the short text people use, so that 23.976
 * and 23.98 become the same 24000/1001 and print alike.
 */
#include "Rate.h"

#include <charconv>
#include <cmath>
#include <numeric>

namespace otio {

std::optional<Rate> Rate::FromValue(double inValue) {
  if (!(inValue > 0.0) || inValue > 1000.0) return std::nullopt;
  const double whole = std::round(inValue);
  // Whole numbers go first: 5 is less than 0.005 away from 5000/1001 and would otherwise be read
  // as that fraction.
  if (std::fabs(inValue - whole) < 1e-9) return Rate(static_cast<int64_t>(whole), 1);
  const double ntsc = std::round(inValue * 1001.0 / 1000.0);
  if (ntsc >= 1.0 && std::fabs(inValue - ntsc * 1000.0 / 1001.0) < 0.005) {
    return Rate(static_cast<int64_t>(ntsc) * 1000, 1001);
  }
  // 12.5 gives 12500000 millionths, and the common divisor 500000 reduces the fraction to 25/2.
  const auto millionths = static_cast<int64_t>(std::llround(inValue * 1e6));
  if (millionths <= 0) return std::nullopt;
  const int64_t divisor = std::gcd(millionths, int64_t{1000000});
  return Rate(millionths / divisor, 1000000 / divisor);
}

std::string Rate::Text() const {
  if (mDen == 1) return std::to_string(mNum);
  // The NTSC rates to the digits their names have: 23.976, 29.97, 59.94.
  const double value = Value();
  char text[32];
  // The fewest digits that fit win: 24000/1001 is about 0.004 away from 23.98 at two digits, so
  // three are tried and give 23.976.
  for (int digits = 2; digits <= 6; ++digits) {
    const double scale = std::pow(10.0, digits);
    const double shown = std::round(value * scale) / scale;
    if (mDen == 1001 ? std::fabs(shown - value) < 0.0005 : shown == value) {
      const auto result = std::to_chars(text, text + sizeof text, shown, std::chars_format::fixed, digits);
      std::string out(text, result.ptr);
      while (out.back() == '0') out.pop_back();
      if (out.back() == '.') out.pop_back();
      return out;
    }
  }
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace otio
