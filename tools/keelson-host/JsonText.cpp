/*
 * Builds and prints the host's JSON documents and makes arbitrary bytes fit for them. One UTF-8
 * decoder, SequenceLength, serves both the test for validity and the repair, so the two agree on
 * which bytes are bad.
 */
#include "JsonText.h"

#include <cstdio>

#include "refhost/TextConversion.h"

namespace keelsonhost {

namespace {

// The length of the valid UTF-8 sequence at inBytes[i], or 0.
size_t SequenceLength(const std::string& inBytes, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(inBytes[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so 2. A stray continuation byte
  // matches none and gives 0.
  size_t length = (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > inBytes.size()) return 0;
  // Keeps the lead's payload bits. For C3 A9 the mask is 0x1F, leaving 3, and the loop makes (3 <<
  // 6) | 0x29 = 0xE9.
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, to refuse overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes
  // must reach.
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string ValidUTF8(const std::string& inBytes) {
  std::string text;
  for (size_t i = 0; i < inBytes.size();) {
    const size_t length = SequenceLength(inBytes, i);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // Steps one byte only, so a valid sequence right after a bad byte is still found.
      ++i;
    } else {
      text.append(inBytes, i, length);
      i += length;
    }
  }
  return text;
}

}  // namespace

nlohmann::json JsonText::Document() { return nlohmann::json{{"format", kJsonFormat}}; }

std::string JsonText::Dump(const nlohmann::json& inDocument) {
  // An indent of -1 keeps it on one line; the replace handler puts U+FFFD for invalid UTF-8, where
  // the default would throw.
  return inDocument.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool JsonText::IsValidUTF8(const std::string& inBytes) {
  for (size_t i = 0; i < inBytes.size();) {
    const size_t length = SequenceLength(inBytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string JsonText::Escaped(const std::string& inBytes) {
  std::string text;
  // Unsigned, so that bytes from 0x80 up print as two hex digits and not as a sign-extended value.
  for (unsigned char c : inBytes) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      text.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

void JsonText::PutName(nlohmann::json& ioObject, const std::string& inKey, const std::string& inBytes) {
  ioObject[inKey] = ValidUTF8(inBytes);
  // The extra member appears only when the text was altered, so its presence tells a reader that
  // the name is not exact.
  if (!IsValidUTF8(inBytes)) ioObject[inKey + "Bytes"] = Escaped(inBytes);
}

std::string JsonText::Text(const velmar::utility::UTF16String& inText) { return refhost::ToUTF8(inText); }

}  // namespace keelsonhost
