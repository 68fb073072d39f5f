/*
 * Converts GUIDs between 8-4-4-4-12 hex text and their four fields, and compares them. Parsing
 * checks the whole text before reading any field, so malformed or null text leaves the nil value
 * rather than a partly filled one.
 */
#include "velmar/utility/Guid.h"

#include <cstring>

namespace velmar {
namespace utility {
namespace {

constexpr std::size_t kTextLength = 36;

bool IsHyphenPosition(std::size_t inIndex) { return inIndex == 8 || inIndex == 13 || inIndex == 18 || inIndex == 23; }

int HexValue(char inChar) {
  if (inChar >= '0' && inChar <= '9') return inChar - '0';
  if (inChar >= 'a' && inChar <= 'f') return inChar - 'a' + 10;
  if (inChar >= 'A' && inChar <= 'F') return inChar - 'A' + 10;
  return -1;
}

// Reads inDigits hex digits from inText, skipping nothing (the caller
// positions it on a field).
uint32_t ReadHex(const char* inText, int inDigits) {
  // The digits must have been checked already: HexValue's -1 would set every bit here. For "1F"
  // the value is 1, then (1 << 4) | 15 = 31.
  uint32_t value = 0;
  for (int i = 0; i < inDigits; ++i) value = (value << 4) | static_cast<uint32_t>(HexValue(inText[i]));
  return value;
}

}  // namespace

bool Guid::IsValidText(const char* inText) {
  if (inText == nullptr) return false;
  for (std::size_t i = 0; i < kTextLength; ++i) {
    char c = inText[i];
    // Stops at an early terminator, so a short text is not read past its end.
    if (c == '\0') return false;
    if (IsHyphenPosition(i) ? c != '-' : HexValue(c) < 0) return false;
  }
  return inText[kTextLength] == '\0';
}

Guid::Guid(const char* inText) : Guid() {
  if (!IsValidText(inText)) return;
  mData1 = ReadHex(inText, 8);
  mData2 = static_cast<uint16_t>(ReadHex(inText + 9, 4));
  mData3 = static_cast<uint16_t>(ReadHex(inText + 14, 4));
  mData4[0] = static_cast<uint8_t>(ReadHex(inText + 19, 2));
  mData4[1] = static_cast<uint8_t>(ReadHex(inText + 21, 2));
  // Byte 2 + i comes from the two digits at 24 + 2 * i; the last, i = 5, reads 34 and 35 into
  // mData4[7].
  for (int i = 0; i < 6; ++i) mData4[2 + i] = static_cast<uint8_t>(ReadHex(inText + 24 + 2 * i, 2));
}

std::string Guid::AsUTF8String() const {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kTextLength);
  auto put = [&](uint32_t inValue, int inDigits) {
    // Starts at the highest digit, which keeps leading zeros: 0x1F in 4 digits uses shifts 12, 8,
    // 4 and 0 and gives 001F.
    for (int shift = (inDigits - 1) * 4; shift >= 0; shift -= 4) text.push_back(kDigits[(inValue >> shift) & 0xF]);
  };
  put(mData1, 8);
  text.push_back('-');
  put(mData2, 4);
  text.push_back('-');
  put(mData3, 4);
  text.push_back('-');
  put(mData4[0], 2);
  put(mData4[1], 2);
  text.push_back('-');
  for (int i = 2; i < 8; ++i) put(mData4[i], 2);
  return text;
}

bool Guid::IsNil() const { return *this == Guid(); }

bool Guid::operator==(const Guid& inOther) const {
  return mData1 == inOther.mData1 && mData2 == inOther.mData2 && mData3 == inOther.mData3 &&
         std::memcmp(mData4, inOther.mData4, sizeof(mData4)) == 0;
}

// Compares fields in the same order as the text shows them, giving the strict ordering that
// HostState's std::map of classes needs for its keys.
bool Guid::operator<(const Guid& inOther) const {
  if (mData1 != inOther.mData1) return mData1 < inOther.mData1;
  if (mData2 != inOther.mData2) return mData2 < inOther.mData2;
  if (mData3 != inOther.mData3) return mData3 < inOther.mData3;
  return std::memcmp(mData4, inOther.mData4, sizeof(mData4)) < 0;
}

}  // namespace utility
}  // namespace velmar
