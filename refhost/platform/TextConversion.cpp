// UTF-8 <-> UTF-16, in two kinds.
//
// Texts (names in reports, messages): malformed input never fails; each bad
// sequence or lone surrogate becomes U+FFFD.
//
// Paths: lossless, so that the UTF-16 path names the very file the native
// name named. POSIX names are bytes: a byte that is not part of valid UTF-8
// becomes the lone surrogate U+DC80 to U+DCFF and goes back to that byte
// (the surrogateescape scheme). Windows names are UTF-16 units, possibly
// with lone surrogates; their narrow form is UTF-8 with a lone surrogate
// written as its three-byte sequence, and nothing else is accepted.
#include <string>

#include "refhost/TextConversion.h"

namespace refhost {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUTF16(UTF16String& ioText, char32_t inCode) {
  if (inCode < 0x10000) {
    ioText.push_back(static_cast<char16_t>(inCode));
  } else {
    inCode -= 0x10000;
    ioText.push_back(static_cast<char16_t>(0xD800 + (inCode >> 10)));
    ioText.push_back(static_cast<char16_t>(0xDC00 + (inCode & 0x3FF)));
  }
}

}  // namespace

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

std::size_t DecodeUTF8(const std::string& inText, std::size_t inAt, char32_t& outCode, bool inSurrogates) {
  const unsigned char lead = static_cast<unsigned char>(inText[inAt]);
  int extra;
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
  if (inText.size() - inAt <= static_cast<std::size_t>(extra)) return 0;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char next = static_cast<unsigned char>(inText[inAt + k]);
    if ((next & 0xC0) != 0x80) return 0;
    outCode = (outCode << 6) | (next & 0x3F);
  }
  if (outCode < minimum || outCode > 0x10FFFF) return 0;
  if (!inSurrogates && outCode >= 0xD800 && outCode <= 0xDFFF) return 0;
  return static_cast<std::size_t>(extra) + 1;
}

char32_t NextCodePoint(const UTF16String& inText, std::size_t& ioAt) {
  const char32_t unit = inText[ioAt++];
  if (unit >= 0xD800 && unit <= 0xDBFF && ioAt < inText.size() && inText[ioAt] >= 0xDC00 && inText[ioAt] <= 0xDFFF)
    return 0x10000 + ((unit - 0xD800) << 10) + (inText[ioAt++] - 0xDC00);
  return unit;
}

std::string ToUTF8(const UTF16String& inText) {
  std::string text;
  text.reserve(inText.size());
  for (std::size_t i = 0; i < inText.size();) {
    const char32_t code = NextCodePoint(inText, i);
    AppendUTF8(text, code >= 0xD800 && code <= 0xDFFF ? kReplacement : code);
  }
  return text;
}

UTF16String FromUTF8(const std::string& inText) {
  UTF16String text;
  text.reserve(inText.size());
  const std::size_t size = inText.size();
  std::size_t i = 0;
  while (i < size) {
    unsigned char lead = static_cast<unsigned char>(inText[i]);
    int extra;
    char32_t code;
    char32_t minimum;
    if (lead < 0x80) {
      extra = 0, code = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
      AppendUTF16(text, kReplacement);
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    bool good = true;
    for (int k = 0; k < extra; ++k, ++next) {
      if (next >= size || (static_cast<unsigned char>(inText[next]) & 0xC0) != 0x80) {
        good = false;
        break;
      }
      code = (code << 6) | (static_cast<unsigned char>(inText[next]) & 0x3F);
    }
    if (!good || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      AppendUTF16(text, kReplacement);
      i = good ? next : i + 1;
      continue;
    }
    AppendUTF16(text, code);
    i = next;
  }
  return text;
}

#if defined(_WIN32)

bool NativePathToUTF16(const std::string& inPath, UTF16String& outPath) {
  outPath.clear();
  outPath.reserve(inPath.size());
  for (std::size_t i = 0; i < inPath.size();) {
    char32_t code;
    const std::size_t length = DecodeUTF8(inPath, i, code, true);
    if (length == 0) return false;
    // A high surrogate written alone followed by a low one written alone
    // would read back as the pair's four-byte form: two spellings of one
    // name, so not accepted.
    if (code >= 0xDC00 && code <= 0xDFFF && !outPath.empty() && outPath.back() >= 0xD800 && outPath.back() <= 0xDBFF)
      return false;
    AppendUTF16(outPath, code);
    i += length;
  }
  return true;
}

bool UTF16ToNativePath(const UTF16String& inPath, std::string& outPath) {
  outPath.clear();
  outPath.reserve(inPath.size());
  for (std::size_t i = 0; i < inPath.size();) {
    const char32_t code = NextCodePoint(inPath, i);
    if (code == 0) return false;  // would cut the name short
    AppendUTF8(outPath, code);    // a lone surrogate in its three-byte form
  }
  return true;
}

#else

bool NativePathToUTF16(const std::string& inPath, UTF16String& outPath) {
  outPath.clear();
  outPath.reserve(inPath.size());
  for (std::size_t i = 0; i < inPath.size();) {
    char32_t code;
    const std::size_t length = DecodeUTF8(inPath, i, code, false);
    if (length == 0) {
      // Only bytes 0x80 to 0xFF can fail to decode.
      outPath.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(inPath[i])));
      ++i;
      continue;
    }
    AppendUTF16(outPath, code);
    i += length;
  }
  return true;
}

bool UTF16ToNativePath(const UTF16String& inPath, std::string& outPath) {
  outPath.clear();
  outPath.reserve(inPath.size());
  for (std::size_t i = 0; i < inPath.size();) {
    const char32_t code = NextCodePoint(inPath, i);
    if (code == 0) return false;  // would cut the name short
    if (code >= 0xDC80 && code <= 0xDCFF) {
      outPath.push_back(static_cast<char>(code - 0xDC00));
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      return false;  // no byte stands for it
    } else {
      AppendUTF8(outPath, code);
    }
  }
  // Escaped bytes that happen to form valid UTF-8 (U+DCC3 U+DCA9 gives the
  // bytes of U+00E9) would name the file whose name reads back as the
  // other text: refuse rather than open it.
  UTF16String back;
  NativePathToUTF16(outPath, back);
  return back == inPath;
}

#endif

std::filesystem::path PathFromNative(const std::string& inPath) {
#if defined(_WIN32)
  UTF16String wide;
  NativePathToUTF16(inPath, wide);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(inPath);
#endif
}

std::string NativeFromPath(const std::filesystem::path& inPath) {
#if defined(_WIN32)
  std::string path;
  UTF16ToNativePath(UTF16String(inPath.native().begin(), inPath.native().end()), path);
  return path;
#else
  return inPath.native();
#endif
}

}  // namespace refhost
