#include <cstdint>

#include "Text.h"

#include "refhost/TextConversion.h"

namespace keelsonvalidate {

std::u16string WideFromPath(const std::string& inPath) {
  // The validator's paths come from its command line, which on Windows is
  // UTF-16 made valid UTF-8, so the conversion cannot refuse them.
  velmar::utility::UTF16String wide;
  refhost::NativePathToUTF16(inPath, wide);
  return std::u16string(wide.begin(), wide.end());
}

std::string ReadableText(const std::u16string& inText) {
  return refhost::ToUTF8(velmar::utility::UTF16String(inText.begin(), inText.end()));
}

std::u16string FieldText(const uint16_t* inField, size_t inUnits) {
  std::u16string text;
  for (size_t i = 0; i < inUnits && inField[i] != 0; ++i) text.push_back(static_cast<char16_t>(inField[i]));
  return text;
}

}  // namespace keelsonvalidate
