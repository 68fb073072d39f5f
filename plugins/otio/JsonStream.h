#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Timeline.h"

namespace otio {

// JSON written as it is made, in pieces of a fixed size handed to a sink,
// with no document tree: objects and arrays are opened and closed, keys and
// values come in order. The text is indented by four spaces, as
// OpenTimelineIO writes it, with "{}" and "[]" for empty ones. Numbers are
// written without the C locale (std::to_chars): a double as the shortest
// text that reads back the same, with ".0" when it is whole; NaN and
// infinities, which JSON has no text for, as null. Strings are expected as
// UTF-8; quotes, backslashes and control characters are escaped.
class JsonStream {
 public:
  using Sink = std::function<void(const char* inBytes, size_t inSize)>;

  explicit JsonStream(Sink inSink, size_t inPieceSize = 65536);

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view inKey);
  void String(std::string_view inText);
  void Number(double inValue);
  void Integer(int64_t inValue);
  void Bool(bool inValue);
  void Null();
  // A value of a tree (metadata), written in the same form.
  void Value(const Json& inValue);
  // The closing newline, and everything not yet handed to the sink.
  void Finish();

 private:
  void BeforeValue();
  void Close(char inBracket);
  void Quoted(std::string_view inText);
  void Put(std::string_view inText) {
    if (mBuffer.size() + inText.size() < mPieceSize) {
      mBuffer.append(inText.data(), inText.size());
    } else {
      PutPieces(inText);
    }
  }
  void Put(char inChar) {
    mBuffer.push_back(inChar);
    if (mBuffer.size() >= mPieceSize) Flush();
  }
  void PutPieces(std::string_view inText);
  void Indent(size_t inDepth);
  void Flush();

  Sink mSink;
  size_t mPieceSize;
  std::string mBuffer;
  // One entry per open object or array: how many members it has so far.
  std::vector<size_t> mCounts;
  bool mAfterKey = false;
};

}  // namespace otio
