#include "TerminalText.h"

#include <cstdio>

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

void AppendUTF8(std::string& ioText, char32_t inCode) {
  if (inCode < 0x80) {
    ioText.push_back(static_cast<char>(inCode));
  } else if (inCode < 0x800) {
    ioText.push_back(static_cast<char>(0xC0 | (inCode >> 6)));
    ioText.push_back(static_cast<char>(0x80 | (inCode & 0x3F)));
  } else if (inCode < 0x10000) {
    ioText.push_back(static_cast<char>(0xE0 | (inCode >> 12)));
    ioText.push_back(static_cast<char>(0x80 | ((inCode >> 6) & 0x3F)));
    ioText.push_back(static_cast<char>(0x80 | (inCode & 0x3F)));
  } else {
    ioText.push_back(static_cast<char>(0xF0 | (inCode >> 18)));
    ioText.push_back(static_cast<char>(0x80 | ((inCode >> 12) & 0x3F)));
    ioText.push_back(static_cast<char>(0x80 | ((inCode >> 6) & 0x3F)));
    ioText.push_back(static_cast<char>(0x80 | (inCode & 0x3F)));
  }
}

void Append(std::string& ioText, char32_t inCode) {
  if (NeedsEscape(inCode)) {
    AppendEscape(ioText, inCode);
  } else {
    AppendUTF8(ioText, inCode);
  }
}

}  // namespace

std::string TerminalText::FromUTF16(const velmar::utility::UTF16String& inText) {
  std::string text;
  text.reserve(inText.size());
  for (size_t i = 0; i < inText.size(); ++i) {
    const char32_t unit = inText[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < inText.size() && inText[i + 1] >= 0xDC00 &&
        inText[i + 1] <= 0xDFFF) {
      Append(text, 0x10000 + ((unit - 0xD800) << 10) + (inText[i + 1] - 0xDC00));
      ++i;
    } else {
      Append(text, unit);
    }
  }
  return text;
}

std::string TerminalText::FromBytes(const std::string& inText) {
  std::string text;
  text.reserve(inText.size());
  size_t i = 0;
  while (i < inText.size()) {
    const unsigned char lead = static_cast<unsigned char>(inText[i]);
    size_t extra = 0;
    char32_t code = lead;
    char32_t minimum = 0;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        extra = 1, code = lead & 0x1F, minimum = 0x80;
      } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, code = lead & 0x0F, minimum = 0x800;
      } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, code = lead & 0x07, minimum = 0x10000;
      } else {
        extra = 4;  // never valid
      }
    }
    bool valid = extra < 4 && inText.size() - i > extra;
    for (size_t k = 1; valid && k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(inText[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    valid = valid && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (!valid) {
      AppendEscape(text, lead);  // one stray byte
      ++i;
      continue;
    }
    Append(text, code);
    i += extra + 1;
  }
  return text;
}

}  // namespace keelsonhost
