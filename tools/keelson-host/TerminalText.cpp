/*
 * Turns untrusted text into printable UTF-8. Both entry points decode one code point at a time and
 * pass it to Append, which escapes it or encodes it again.
 */
#include "TerminalText.h"

#include <cstdio>

#include "refhost/TextConversion.h"

namespace keelsonhost {

namespace {

bool NeedsEscape(char32_t inCode) {
  return inCode < 0x20 || (inCode >= 0x7F && inCode <= 0x9F) || inCode == 0x2028 || inCode == 0x2029 ||
         (inCode >= 0xD800 && inCode <= 0xDFFF);
}

void AppendEscape(std::string& ioText, char32_t inCode) {
  char buffer[8];
  switch (inCode) {
    case '\n':
      ioText += "\\n";
      return;
    case '\r':
      ioText += "\\r";
      return;
    case '\t':
      ioText += "\\t";
      return;
    default:
      std::snprintf(buffer, sizeof buffer, inCode < 0x100 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(inCode));
      ioText += buffer;
  }
}

void Append(std::string& ioText, char32_t inCode) {
  if (NeedsEscape(inCode)) {
    AppendEscape(ioText, inCode);
  } else {
    refhost::AppendUTF8(ioText, inCode);
  }
}

}  // namespace

std::string TerminalText::FromUTF16(const velmar::utility::UTF16String& inText) {
  std::string text;
  text.reserve(inText.size());
  // The loop has no step of its own: NextCodePoint has to advance i.
  for (size_t i = 0; i < inText.size();) Append(text, refhost::NextCodePoint(inText, i));
  return text;
}

std::string TerminalText::FromBytes(const std::string& inText) {
  std::string text;
  text.reserve(inText.size());
  for (size_t i = 0; i < inText.size();) {
    char32_t code;
    const size_t length = refhost::DecodeUTF8(inText, i, code);
    if (length == 0) {
      // Not through Append, which would encode a stray 0xE9 as a character. The cast keeps a
      // negative char from becoming a huge code.
      AppendEscape(text, static_cast<unsigned char>(inText[i]));  // one stray byte
      ++i;
      continue;
    }
    Append(text, code);
    i += length;
  }
  return text;
}

}  // namespace keelsonhost
