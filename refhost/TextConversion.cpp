// UTF-8 <-> UTF-16 for the host's own texts (paths, names in reports).
// Malformed input never fails: each bad sequence or lone surrogate becomes
// U+FFFD.
#include <string>

#include "refhost/TextConversion.h"

namespace refhost {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The callers must pass a code point up to 0x10FFFF that is no surrogate; nothing here checks it.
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

void AppendUTF16(UTF16String& ioText, char32_t inCode) {
  if (inCode < 0x10000) {
    ioText.push_back(static_cast<char16_t>(inCode));
  } else {
    // The 20 bits left are split in two halves: 0x1F600 becomes 0xF600, which gives 0xD83D and
    // 0xDE00.
    inCode -= 0x10000;
    ioText.push_back(static_cast<char16_t>(0xD800 + (inCode >> 10)));
    ioText.push_back(static_cast<char16_t>(0xDC00 + (inCode & 0x3FF)));
  }
}

}  // namespace

std::string ToUTF8(const UTF16String& inText) {
  std::string text;
  text.reserve(inText.size());
  for (std::size_t i = 0; i < inText.size(); ++i) {
    char32_t unit = inText[i];
    // The bound on i + 1 comes before the reads of the next unit, so a high surrogate at the end
    // counts as lone.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < inText.size() && inText[i + 1] >= 0xDC00 &&
        inText[i + 1] <= 0xDFFF) {
      // Undoes the split in AppendUTF16: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendUTF8(text, 0x10000 + ((unit - 0xD800) << 10) + (inText[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUTF8(text, kReplacement);
    } else {
      AppendUTF8(text, unit);
    }
  }
  return text;
}

UTF16String FromUTF8(const std::string& inText) {
  UTF16String text;
  // Enough for any input: no sequence yields more units than it has bytes.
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
      // A stray continuation byte (0x80 to 0xBF) or a lead from 0xF8 up.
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
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
    if (!good || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      AppendUTF16(text, kReplacement);
      // A complete sequence with a forbidden value is skipped whole, for one U+FFFD. A broken one
      // gives up only its lead, so that the byte that broke it is read afresh: E2 82 41 becomes
      // U+FFFD, U+FFFD, "A".
      i = good ? next : i + 1;
      continue;
    }
    AppendUTF16(text, code);
    i = next;
  }
  return text;
}

}  // namespace refhost
