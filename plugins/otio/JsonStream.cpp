/*
 * Turns a sequence of calls into indented JSON text and hands it to a sink piece by piece. Keys
 * and values first pass through BeforeValue, which uses mCounts and mAfterKey to decide whether a
 * comma, a new line or nothing comes before them. The text then goes through Put into mBuffer,
 * which is emptied into the sink as soon as it holds a full piece. The caller keeps begins and
 * ends paired, follows a key with one value, and calls Finish at the end, without which the last
 * partial piece stays in the buffer.
 */
#include "JsonStream.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace otio {

JsonStream::JsonStream(Sink inSink, size_t inPieceSize)
    : mSink(std::move(inSink)), mPieceSize(inPieceSize == 0 ? 1 : inPieceSize) {
  mBuffer.reserve(mPieceSize + 256);
}

// Between calls the buffer is shorter than a piece, because it is flushed as soon as it is full,
// so room is at least 1 and the loop moves forward. With pieces of 8 bytes and 6 waiting, a text
// of 5 gives 2 to complete the piece and leaves 3 in the buffer.
void JsonStream::PutPieces(std::string_view inText) {
  while (!inText.empty()) {
    const size_t room = mPieceSize - mBuffer.size();
    const size_t take = inText.size() < room ? inText.size() : room;
    mBuffer.append(inText.data(), take);
    inText.remove_prefix(take);
    if (mBuffer.size() >= mPieceSize) Flush();
  }
}

void JsonStream::Flush() {
  if (mBuffer.empty()) return;
  mSink(mBuffer.data(), mBuffer.size());
  mBuffer.clear();
}

void JsonStream::Indent(size_t inDepth) {
  Put('\n');
  static const char kSpaces[] = "                                                                ";
  size_t spaces = inDepth * 4;
  while (spaces > 0) {
    const size_t take = spaces < sizeof kSpaces - 1 ? spaces : sizeof kSpaces - 1;
    Put(std::string_view(kSpaces, take));
    spaces -= take;
  }
}

// A member of an array starts on a line of its own; a value after a key
// follows it.
void JsonStream::BeforeValue() {
  if (mAfterKey) {
    mAfterKey = false;
    return;
  }
  if (mCounts.empty()) return;
  if (mCounts.back()++ > 0) Put(',');
  Indent(mCounts.size());
}

void JsonStream::BeginObject() {
  BeforeValue();
  Put('{');
  mCounts.push_back(0);
}

// The indent comes after the pop, so the bracket lines up with the line that opened the container;
// an empty one closes on the spot. There must be an open container, as mCounts.back() needs an
// entry.
void JsonStream::Close(char inBracket) {
  const size_t count = mCounts.back();
  mCounts.pop_back();
  if (count > 0) Indent(mCounts.size());
  Put(inBracket);
}

void JsonStream::EndObject() { Close('}'); }

void JsonStream::BeginArray() {
  BeforeValue();
  Put('[');
  mCounts.push_back(0);
}

void JsonStream::EndArray() { Close(']'); }

// The key is what counts as the object's member; mAfterKey then makes the next BeforeValue skip
// the comma, the new line and the count.
void JsonStream::Key(std::string_view inKey) {
  BeforeValue();
  Quoted(inKey);
  Put(": ");
  mAfterKey = true;
}

void JsonStream::String(std::string_view inText) {
  BeforeValue();
  Quoted(inText);
}

void JsonStream::Quoted(std::string_view inText) {
  Put('"');
  size_t run = 0;
  for (size_t i = 0; i < inText.size(); ++i) {
    // Unsigned, so that the bytes of multi-byte UTF-8 compare above 0x20 and stay in the run; as
    // negative chars they would be taken for control characters.
    const auto c = static_cast<unsigned char>(inText[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    Put(inText.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        Put("\\\"");
        break;
      case '\\':
        Put("\\\\");
        break;
      case '\n':
        Put("\\n");
        break;
      case '\r':
        Put("\\r");
        break;
      case '\t':
        Put("\\t");
        break;
      case '\b':
        Put("\\b");
        break;
      case '\f':
        Put("\\f");
        break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        Put(std::string_view(escape, 6));
      }
    }
  }
  Put(inText.substr(run));
  Put('"');
}

void JsonStream::Number(double inValue) {
  BeforeValue();
  if (!std::isfinite(inValue)) {
    Put("null");
    return;
  }
  char text[40];
  // Whole numbers (every frame count) the quick way: their digits and ".0".
  if (std::fabs(inValue) < 1e15 && inValue == std::trunc(inValue) && !(inValue == 0 && std::signbit(inValue))) {
    const auto result = std::to_chars(text, text + sizeof text, static_cast<int64_t>(inValue));
    Put(std::string_view(text, static_cast<size_t>(result.ptr - text)));
    Put(".0");
    return;
  }
  // Reached by fractions, by magnitudes from 1e15 up and by negative zero, whose sign the integer
  // path would lose. 1e22 comes out as 1e+22 and needs no suffix; -0 has neither point nor
  // exponent and becomes -0.0.
  const auto result = std::to_chars(text, text + sizeof text, inValue);
  std::string_view written(text, static_cast<size_t>(result.ptr - text));
  Put(written);
  if (written.find_first_of(".e") == std::string_view::npos) Put(".0");
}

void JsonStream::Integer(int64_t inValue) {
  BeforeValue();
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, inValue);
  Put(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

void JsonStream::Bool(bool inValue) {
  BeforeValue();
  Put(inValue ? "true" : "false");
}

void JsonStream::Null() {
  BeforeValue();
  Put("null");
}

void JsonStream::Value(const Json& inValue) {
  switch (inValue.type()) {
    case Json::value_t::object:
      BeginObject();
      for (auto it = inValue.begin(); it != inValue.end(); ++it) {
        Key(it.key());
        Value(it.value());
      }
      EndObject();
      break;
    case Json::value_t::array:
      BeginArray();
      for (const Json& member : inValue) Value(member);
      EndArray();
      break;
    case Json::value_t::string:
      String(inValue.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      Bool(inValue.get<bool>());
      break;
    case Json::value_t::number_integer:
      Integer(inValue.get<int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      // Written here and not through Integer, where a value above the int64_t maximum would not
      // fit.
      BeforeValue();
      char text[24];
      const auto result = std::to_chars(text, text + sizeof text, inValue.get<uint64_t>());
      Put(std::string_view(text, static_cast<size_t>(result.ptr - text)));
      break;
    }
    case Json::value_t::number_float:
      Number(inValue.get<double>());
      break;
    default:
      Null();
      break;
  }
}

void JsonStream::Finish() {
  Put('\n');
  Flush();
}

}  // namespace otio
