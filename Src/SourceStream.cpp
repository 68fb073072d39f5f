#include "SourceStream.h"

#include <cstdint>
#include <string>

namespace ML {

namespace {

#ifndef _WIN32
void AppendUTF8(std::string& ioText, uint32_t inCode) {
  if (inCode < 0x80) {
    ioText += static_cast<char>(inCode);
  } else if (inCode < 0x800) {
    ioText += static_cast<char>(0xC0 | (inCode >> 6));
    ioText += static_cast<char>(0x80 | (inCode & 0x3F));
  } else if (inCode < 0x10000) {
    ioText += static_cast<char>(0xE0 | (inCode >> 12));
    ioText += static_cast<char>(0x80 | ((inCode >> 6) & 0x3F));
    ioText += static_cast<char>(0x80 | (inCode & 0x3F));
  } else {
    ioText += static_cast<char>(0xF0 | (inCode >> 18));
    ioText += static_cast<char>(0x80 | ((inCode >> 12) & 0x3F));
    ioText += static_cast<char>(0x80 | ((inCode >> 6) & 0x3F));
    ioText += static_cast<char>(0x80 | (inCode & 0x3F));
  }
}

// Whether inBytes[inAt] starts a well-formed UTF-8 sequence (no overlong
// forms, no surrogates, nothing above U+10FFFF); its length, else 0.
std::size_t ValidUTF8Length(const std::string& inBytes, std::size_t inAt) {
  const unsigned char lead = static_cast<unsigned char>(inBytes[inAt]);
  std::size_t extra;
  uint32_t code;
  uint32_t minimum;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (inBytes.size() - inAt <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const unsigned char next = static_cast<unsigned char>(inBytes[inAt + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return extra + 1;
}

// File names here are bytes. The host hands a name that is not valid
// UTF-8 over with each stray byte as a lone surrogate U+DC80 to U+DCFF,
// which goes back to that byte. False for a path that names no file, or
// would name another one: an embedded NUL, any other lone surrogate, or
// escaped bytes that together spell valid UTF-8 (that name reads back as
// different text).
bool PathAsBytes(const velmar::utility::UTF16String& inPath, std::string& outBytes) {
  outBytes.clear();
  outBytes.reserve(inPath.size());
  std::string escapedOnly;  // per byte: 1 where it came from an escape
  escapedOnly.reserve(inPath.size());
  for (std::size_t i = 0; i < inPath.size(); ++i) {
    uint32_t code = inPath[i];
    if (code == 0) return false;
    const std::size_t before = outBytes.size();
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < inPath.size() && inPath[i + 1] >= 0xDC00 &&
        inPath[i + 1] <= 0xDFFF) {
      AppendUTF8(outBytes, 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(inPath[i + 1]) - 0xDC00));
      ++i;
    } else if (code >= 0xDC80 && code <= 0xDCFF) {
      outBytes += static_cast<char>(code - 0xDC00);
      escapedOnly += '\1';
      continue;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      return false;
    } else {
      AppendUTF8(outBytes, code);
    }
    escapedOnly.append(outBytes.size() - before, '\0');
  }
  // An escaped byte must still be one that does not decode as part of
  // valid UTF-8, or the name would read back differently.
  for (std::size_t i = 0; i < outBytes.size();) {
    const std::size_t length = ValidUTF8Length(outBytes, i);
    if (length == 0) {
      if (escapedOnly[i] == '\0') return false;
      ++i;
      continue;
    }
    for (std::size_t k = 0; k < length; ++k)
      if (escapedOnly[i + k] != '\0') return false;
    i += length;
  }
  return true;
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
  // A NUL would cut the name short and open another file.
  if (widePath.find(L'\0') == std::wstring::npos) {
    stream->open(widePath.c_str(), mode);
  } else {
    stream->setstate(std::ios::failbit);
  }
#else
  std::string bytes;
  // A path with no file name of its own leaves the stream in the failed
  // state, as a file that cannot be opened does: never another file.
  if (PathAsBytes(inPath, bytes)) {
    stream->open(bytes, mode);
  } else {
    stream->setstate(std::ios::failbit);
  }
#endif
  return stream;
}

}  // namespace ML
