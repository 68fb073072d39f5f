#include "SourceStream.h"

#include <cstdint>
#include <string>

namespace ML {

namespace {

#ifndef _WIN32
// File names here are bytes in UTF-8. A lone surrogate is written in the
// generalised three-byte form so that distinct paths stay distinct.
std::string PathAsUTF8(const velmar::utility::UTF16String& inPath) {
  std::string result;
  result.reserve(inPath.size());
  for (std::size_t i = 0; i < inPath.size(); ++i) {
    uint32_t code = inPath[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < inPath.size() && inPath[i + 1] >= 0xDC00 &&
        inPath[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(inPath[i + 1]) - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      result += static_cast<char>(code);
    } else if (code < 0x800) {
      result += static_cast<char>(0xC0 | (code >> 6));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      result += static_cast<char>(0xE0 | (code >> 12));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (code >> 18));
      result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return result;
}
#endif

}  // namespace

SourceStream::SourceStream() : mBuffer(new char[kBufferSize]) {
  // Takes effect only before the file is opened.
  rdbuf()->pubsetbuf(mBuffer.get(), kBufferSize);
}

SourceStream::~SourceStream() { close(); }

std::unique_ptr<std::ifstream> SourceStream::Open(const velmar::utility::UTF16String& inPath) {
  const std::ios::openmode mode = std::ios::in | std::ios::binary;
  std::unique_ptr<std::ifstream> stream = std::make_unique<SourceStream>();
#ifdef _WIN32
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide paths are UTF-16 here");
  const std::wstring widePath(inPath.begin(), inPath.end());
  stream->open(widePath.c_str(), mode);
#else
  stream->open(PathAsUTF8(inPath), mode);
#endif
  return stream;
}

}  // namespace ML
