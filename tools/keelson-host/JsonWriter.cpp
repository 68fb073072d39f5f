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

JsonWriter& JsonWriter::String(const std::string& inUTF8) {
  Separate();
  mText += '"';
  for (unsigned char c : inUTF8) {
    switch (c) {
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
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          mText += escaped;
        } else {
          mText += static_cast<char>(c);
        }
    }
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
