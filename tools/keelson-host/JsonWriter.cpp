#include "JsonWriter.h"

#include <cstdio>

#include "refhost/TextConversion.h"

namespace keelsonhost {

void JsonWriter::Separate() {
  if (mNeedComma) mText += ',';
  mNeedComma = true;
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  mText += '{';
  mNeedComma = false;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  mText += '}';
  mNeedComma = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Separate();
  mText += '[';
  mNeedComma = false;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  mText += ']';
  mNeedComma = true;
  return *this;
}

JsonWriter& JsonWriter::Key(const std::string& inKey) {
  String(inKey);
  mText += ':';
  mNeedComma = false;
  return *this;
}

namespace {

// The length of the well-formed UTF-8 sequence at inText[inAt] and its code
// point; 0 when the bytes there are not one.
size_t UTF8Sequence(const std::string& inText, size_t inAt, char32_t& outCode) {
  const unsigned char lead = static_cast<unsigned char>(inText[inAt]);
  size_t extra;
  char32_t minimum;
  if (lead < 0x80) {
    outCode = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, outCode = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, outCode = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, outCode = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (inText.size() - inAt <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char next = static_cast<unsigned char>(inText[inAt + k]);
    if ((next & 0xC0) != 0x80) return 0;
    outCode = (outCode << 6) | (next & 0x3F);
  }
  if (outCode < minimum || outCode > 0x10FFFF || (outCode >= 0xD800 && outCode <= 0xDFFF)) return 0;
  return extra + 1;
}

void AppendUnitEscape(std::string& ioText, unsigned inUnit) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", inUnit);
  ioText += escaped;
}

}  // namespace

// Texts and file names in the system's form. A byte that is not part of
// valid UTF-8 (a file name on POSIX may hold any) is written as the lone
// surrogate that stands for it, U+DC80 to U+DCFF, so the output stays valid
// UTF-8 and a reader that decodes it as the host does gets the name back.
// Control characters, C1 controls and U+2028/2029 are escaped too.
JsonWriter& JsonWriter::String(const std::string& inUTF8) {
  Separate();
  mText += '"';
  for (size_t i = 0; i < inUTF8.size();) {
    char32_t code;
    const size_t length = UTF8Sequence(inUTF8, i, code);
    if (length == 0) {
      AppendUnitEscape(mText, 0xDC00 + static_cast<unsigned char>(inUTF8[i]));
      ++i;
      continue;
    }
    switch (code) {
      case '"':
        mText += "\\\"";
        break;
      case '\\':
        mText += "\\\\";
        break;
      case '\n':
        mText += "\\n";
        break;
      case '\r':
        mText += "\\r";
        break;
      case '\t':
        mText += "\\t";
        break;
      default:
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
          AppendUnitEscape(mText, static_cast<unsigned>(code));
        } else {
          mText.append(inUTF8, i, length);
        }
    }
    i += length;
  }
  mText += '"';
  return *this;
}

JsonWriter& JsonWriter::String(const velmar::utility::UTF16String& inText) { return String(refhost::ToUTF8(inText)); }

JsonWriter& JsonWriter::Number(long long inValue) {
  Separate();
  mText += std::to_string(inValue);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool inValue) {
  Separate();
  mText += inValue ? "true" : "false";
  return *this;
}

}  // namespace keelsonhost
