/*
 * Turns the bytes of an XML document into a tree of elements. Document runs the whole parse: it
 * checks the encoding, reads what may stand before the root, hands the root to Elements, then
 * accepts only space, comments and processing instructions up to the end. The methods share one
 * position and one line number, and each picks up where the one before it stopped. Elements drives
 * the body, calling StartTag, Comment and Reference as it meets markup and gathering text between
 * them. A fault ends the parse at once with a ConversionError that names a line, so no partial
 * tree gets out.
 */
#include "XmlReader.h"

#include <cstdint>
#include <string>
#include <vector>

#include "Utf8.h"

namespace fcp7xml {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Takes unsigned char because a signed one would make bytes from 0x80 up negative and fail the
// last test. Those bytes all count as name bytes, so a name never stops in the middle of a
// multi-byte character.
bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// A code point XML allows in a document.
bool IsXmlChar(uint32_t inCp) {
  // Leaves out the control characters other than tab, LF and CR, the surrogates D800 to DFFF, and
  // FFFE and FFFF. Zero is refused too, so after CheckEncoding a '\0' from Peek can only mean the
  // end of the text.
  return inCp == 0x9 || inCp == 0xA || inCp == 0xD || (inCp >= 0x20 && inCp <= 0xD7FF) ||
         (inCp >= 0xE000 && inCp <= 0xFFFD) || (inCp >= 0x10000 && inCp <= 0x10FFFF);
}

// Expects a code point that IsXmlChar has passed; it does not test for surrogates itself. U+20AC
// takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, which gives E2 82 AC.
void AppendUtf8(std::string& ioText, uint32_t inCp) {
  if (inCp < 0x80) {
    ioText.push_back(static_cast<char>(inCp));
  } else if (inCp < 0x800) {
    ioText.push_back(static_cast<char>(0xC0 | (inCp >> 6)));
    ioText.push_back(static_cast<char>(0x80 | (inCp & 0x3F)));
  } else if (inCp < 0x10000) {
    ioText.push_back(static_cast<char>(0xE0 | (inCp >> 12)));
    ioText.push_back(static_cast<char>(0x80 | ((inCp >> 6) & 0x3F)));
    ioText.push_back(static_cast<char>(0x80 | (inCp & 0x3F)));
  } else {
    ioText.push_back(static_cast<char>(0xF0 | (inCp >> 18)));
    ioText.push_back(static_cast<char>(0x80 | ((inCp >> 12) & 0x3F)));
    ioText.push_back(static_cast<char>(0x80 | ((inCp >> 6) & 0x3F)));
    ioText.push_back(static_cast<char>(0x80 | (inCp & 0x3F)));
  }
}

// The parser proper: one pass over the bytes, with the open elements on an
// explicit stack so that depth costs no native stack.
class Parser {
 public:
  explicit Parser(std::string_view inBytes) : mText(inBytes) {}

  XmlElement Document() {
    // Must come first: the methods after it compare single bytes and rely on the text being
    // well-formed UTF-8.
    CheckEncoding();
    if (mText.substr(0, 3) == "\xEF\xBB\xBF") mPos = 3;
    // The space after "<?xml" tells the declaration from a processing instruction whose target
    // merely begins that way, such as <?xml-stylesheet ...?>.
    if (Starts("<?xml") && mPos + 5 < mText.size() && IsSpace(mText[mPos + 5])) Declaration();
    bool sawDoctype = false;
    for (;;) {
      SkipSpace();
      if (AtEnd()) Fail("no root element");
      if (Starts("<!--")) {
        Comment();
      } else if (Starts("<?")) {
        ProcessingInstruction();
      } else if (Starts("<!DOCTYPE")) {
        if (sawDoctype) Fail("a second document type declaration");
        sawDoctype = true;
        // Leaves the loop running, so comments and processing instructions may also follow the
        // document type declaration.
        Doctype();
      } else if (Starts("<") && mPos + 1 < mText.size() && IsNameStart(static_cast<unsigned char>(mText[mPos + 1]))) {
        // The position stays on the "<", where StartTag expects it.
        break;
      } else {
        Fail("content before the root element");
      }
    }
    XmlElement root;
    Elements(root);
    for (;;) {
      SkipSpace();
      if (AtEnd()) break;
      if (Starts("<!--")) {
        Comment();
      } else if (Starts("<?")) {
        ProcessingInstruction();
      } else {
        Fail("content after the root element");
      }
    }
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string& inWhat) const { FailAt(mLine, inWhat); }
  [[noreturn]] static void FailAt(size_t inLine, const std::string& inWhat) {
    throw ConversionError("line " + std::to_string(inLine) + ": not well-formed XML: " + inWhat);
  }

  bool AtEnd() const { return mPos >= mText.size(); }
  // Near the end substr returns fewer bytes, so the comparison is just false. It throws if mPos is
  // past the size, so mPos must never go beyond the end.
  bool Starts(std::string_view inPrefix) const { return mText.substr(mPos, inPrefix.size()) == inPrefix; }
  char Peek() const { return AtEnd() ? '\0' : mText[mPos]; }

  // Moves past one byte, counting lines.
  void Advance() {
    // Only LF counts, so a CR LF pair is one line. Code that moves mPos directly must know that it
    // crosses no LF, or later messages name the wrong line.
    if (mText[mPos] == '\n') ++mLine;
    ++mPos;
  }
  void Advance(size_t inCount) {
    for (size_t i = 0; i < inCount && !AtEnd(); ++i) Advance();
  }
  void Expect(std::string_view inWhat) {
    if (!Starts(inWhat)) Fail("expected \"" + std::string(inWhat) + "\"");
    Advance(inWhat.size());
  }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(mText[mPos])) Advance();
  }
  // Moves past the next inEnd, failing with inWhat when there is none.
  void SkipPast(std::string_view inEnd, const char* inWhat) {
    // The search comes before the move, so a missing end is reported at the line where the skip
    // began, not at the last line.
    const size_t at = mText.find(inEnd, mPos);
    if (at == std::string_view::npos) Fail(inWhat);
    Advance(at + inEnd.size() - mPos);
  }

  // Every byte is well-formed UTF-8 of a character XML allows; checked once
  // up front so that the rest may work on bytes.
  void CheckEncoding() const {
    size_t line = 1;
    // The loop has no step of its own: DecodeUtf8 moves i past the character it decodes. Lines are
    // counted locally because mLine belongs to the parse, which has not started.
    for (size_t i = 0; i < mText.size();) {
      if (mText[i] == '\n') ++line;
      uint32_t cp;
      if (!otio::DecodeUtf8(mText, i, cp)) FailAt(line, "bytes that are not UTF-8");
      if (!IsXmlChar(cp)) FailAt(line, "a character XML does not allow");
    }
  }

  std::string Name() {
    const size_t start = mPos;
    if (AtEnd() || !IsNameStart(static_cast<unsigned char>(mText[mPos]))) Fail("expected a name");
    while (!AtEnd() && IsNameChar(static_cast<unsigned char>(mText[mPos]))) {
      // A name holds no LF, so the position can move without Advance.
      ++mPos;
      if (mPos - start > XmlReader::kMaxName) Fail("a name longer than 1024 bytes");
    }
    return std::string(mText.substr(start, mPos - start));
  }

  // <?xml version="1.0" encoding="UTF-8" standalone="yes"?>: only UTF-8.
  void Declaration() {
    Advance(5);
    for (;;) {
      SkipSpace();
      if (Starts("?>")) break;
      const std::string name = Name();
      SkipSpace();
      Expect("=");
      SkipSpace();
      const std::string value = Quoted(false);
      // Only the encoding is examined, without regard to ASCII case, so "utf-8" passes. A
      // declaration that names no encoding passes as well.
      if (name == "encoding") {
        std::string upper;
        for (char c : value) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
        if (upper != "UTF-8" && upper != "UTF8") Fail("the encoding \"" + value + "\"; only UTF-8 is read");
      }
    }
    Advance(2);
  }

  void Comment() {
    Advance(4);
    // The first "--" has to be the start of "-->". So "<!-- a -- b -->" is refused, and so is a
    // comment that ends in "--->". Moving there before the test makes the error name the line of
    // the "--".
    const size_t at = mText.find("--", mPos);
    if (at == std::string_view::npos) Fail("a comment without its end");
    Advance(at - mPos);
    if (!Starts("-->")) Fail("\"--\" inside a comment");
    Advance(3);
  }

  void ProcessingInstruction() {
    Advance(2);
    const std::string target = Name();
    std::string lower;
    // Lowercased so that "XML" or "Xml" is refused as a target too.
    for (char c : target) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    if (lower == "xml") Fail("an XML declaration that is not at the start");
    SkipPast("?>", "a processing instruction without its end");
  }

  // <!DOCTYPE xmeml> or with an external identifier, which is never read.
  // An internal subset is where entities are declared: refused.
  void Doctype() {
    Advance(9);
    if (!IsSpace(Peek())) Fail("expected a space after <!DOCTYPE");
    SkipSpace();
    Name();
    for (;;) {
      SkipSpace();
      const char c = Peek();
      if (c == '>') break;
      if (c == '[') {
        Fail(
            "a document type declaration with an internal subset: entity declarations and external entities are "
            "not read");
      }
      if (c == '"' || c == '\'') {
        // Reading the identifier as a quoted value keeps a ">" or "[" inside it from being taken
        // for markup.
        Quoted(false);
      } else if (AtEnd()) {
        Fail("a document type declaration without its end");
      } else {
        Name();  // SYSTEM or PUBLIC
      }
    }
    Advance();
  }

  // A quoted value; with inReferences, references are resolved, and
  // whitespace becomes spaces, as XML normalizes attribute values.
  std::string Quoted(bool inReferences) {
    const char quote = Peek();
    if (quote != '"' && quote != '\'') Fail("expected a quoted value");
    Advance();
    std::string value;
    for (;;) {
      if (AtEnd()) Fail("a quoted value without its end");
      const char c = mText[mPos];
      if (c == quote) break;
      if (inReferences && c == '<') Fail("\"<\" in an attribute value");
      if (inReferences && c == '&') {
        // Reference appends straight to the value, past the whitespace rule below: "&#10;" stays
        // an LF, while a raw LF becomes a space.
        Reference(value);
      } else if (inReferences && IsSpace(c)) {
        // Steps over the CR of a CR LF pair, so that the pair gives one space and not two.
        if (c == '\r' && mPos + 1 < mText.size() && mText[mPos + 1] == '\n') Advance();
        value.push_back(' ');
        Advance();
      } else {
        value.push_back(c);
        Advance();
      }
      if (value.size() > XmlReader::kMaxValue) Fail("an attribute value larger than 1 MiB");
    }
    Advance();
    return value;
  }

  // &amp; &lt; &gt; &quot; &apos; &#N; &#xH; and nothing else.
  void Reference(std::string& ioText) {
    Advance();
    const size_t end = mText.find(';', mPos);
    // The bound on the distance to ";" stops a stray "&" from pairing with a semicolon far along
    // in the text.
    if (end == std::string_view::npos || end - mPos > 16) Fail("\"&\" that starts no reference");
    const std::string_view name = mText.substr(mPos, end - mPos);
    if (name == "amp") {
      ioText.push_back('&');
    } else if (name == "lt") {
      ioText.push_back('<');
    } else if (name == "gt") {
      ioText.push_back('>');
    } else if (name == "quot") {
      ioText.push_back('"');
    } else if (name == "apos") {
      ioText.push_back('\'');
    } else if (name.size() >= 2 && name[0] == '#') {
      // Only a lowercase x marks hexadecimal; in "&#X41;" the X fails as a bad digit. "&#x41;"
      // runs 4, then 4 * 16 + 1 = 65, which is "A".
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) Fail("a character reference without digits");
      uint32_t cp = 0;
      for (char d : digits) {
        uint32_t v;
        if (d >= '0' && d <= '9') {
          v = static_cast<uint32_t>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
          v = static_cast<uint32_t>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
          v = static_cast<uint32_t>(d - 'A' + 10);
        } else {
          Fail("a character reference with a bad digit");
        }
        cp = cp * (hex ? 16 : 10) + v;
        // Tested after each digit, so cp is at most 0x10FFFF before the next multiplication and 32
        // bits cannot overflow.
        if (cp > 0x10FFFF) Fail("a character reference beyond U+10FFFF");
      }
      if (!IsXmlChar(cp)) Fail("a character reference to a character XML does not allow");
      AppendUtf8(ioText, cp);
    } else {
      Fail("a reference to the entity \"" + std::string(name) +
           "\"; entities other than amp, lt, gt, quot and apos are not read");
    }
    Advance(end + 1 - mPos);
  }

  // A start tag, its name and attributes; returns whether it was empty (/>).
  bool StartTag(XmlElement& outElement) {
    outElement.line = mLine;
    Advance();
    outElement.name = Name();
    for (;;) {
      // Noted before the space is skipped, because only an attribute needs it: <a/> is fine, but
      // b="1"c="2" is refused.
      const bool spaced = IsSpace(Peek());
      SkipSpace();
      if (Starts("/>")) {
        Advance(2);
        return true;
      }
      if (Starts(">")) {
        Advance();
        return false;
      }
      if (AtEnd()) Fail("a start tag without its end");
      if (!spaced) Fail("expected a space before an attribute");
      std::string name = Name();
      SkipSpace();
      Expect("=");
      SkipSpace();
      std::string value = Quoted(true);
      if (outElement.Attribute(name) != nullptr) Fail("the attribute \"" + name + "\" twice");
      outElement.attributes.emplace_back(std::move(name), std::move(value));
    }
  }

  // The limit covers the joined text of an element, so pieces split by children or CDATA sections
  // add up. The test precedes the append, so the stored text never exceeds kMaxValue.
  void AddText(XmlElement& ioElement, std::string_view inText) {
    if (ioElement.text.size() + inText.size() > XmlReader::kMaxValue) Fail("the text of an element larger than 1 MiB");
    ioElement.text.append(inText);
  }

  // The root element and everything inside it.
  void Elements(XmlElement& outRoot) {
    // Pointers into the children vectors. They stay valid because only the innermost open element
    // gains children: when its vector grows and moves, the elements in it are already closed and
    // no longer on this stack.
    std::vector<XmlElement*> open;
    if (StartTag(outRoot)) return;
    open.push_back(&outRoot);
    std::string piece;
    while (!open.empty()) {
      XmlElement& current = *open.back();
      if (AtEnd()) FailAt(current.line, "the element <" + current.name + "> is not closed");
      const char c = mText[mPos];
      if (c == '<') {
        if (Starts("</")) {
          Advance(2);
          const std::string name = Name();
          if (name != current.name) {
            Fail("</" + name + "> closes <" + current.name + "> of line " + std::to_string(current.line));
          }
          SkipSpace();
          Expect(">");
          open.pop_back();
        } else if (Starts("<!--")) {
          Comment();
        } else if (Starts("<![CDATA[")) {
          Advance(9);
          const size_t at = mText.find("]]>", mPos);
          if (at == std::string_view::npos) Fail("a CDATA section without its end");
          piece.clear();
          // References are not resolved here, so "&amp;" stays as five characters. A CR before LF
          // is dropped and the LF is copied on the next turn; a lone CR becomes LF.
          for (size_t i = mPos; i < at; ++i) {
            if (mText[i] == '\r') {
              if (i + 1 < at && mText[i + 1] == '\n') continue;
              piece.push_back('\n');
            } else {
              piece.push_back(mText[i]);
            }
          }
          AddText(current, piece);
          Advance(at + 3 - mPos);
        } else if (Starts("<?")) {
          ProcessingInstruction();
        } else if (Starts("<!")) {
          Fail("a declaration inside an element");
        } else {
          // The root is level 1, so with 256 elements open a further child is refused, even an
          // empty one.
          if (open.size() >= XmlReader::kMaxDepth) Fail("elements nested deeper than 256 levels");
          current.children.emplace_back();
          XmlElement& child = current.children.back();
          // An empty element is complete already; pushing it would make the parser wait for an end
          // tag.
          if (!StartTag(child)) open.push_back(&child);
        }
      } else {
        // Character data up to the next markup.
        piece.clear();
        while (!AtEnd() && mText[mPos] != '<') {
          const char d = mText[mPos];
          if (d == '&') {
            // A character reference to CR stays a CR, since line ends are converted only for raw
            // bytes.
            Reference(piece);
            continue;
          }
          if (d == ']' && Starts("]]>")) Fail("\"]]>\" in text");
          if (d == '\r') {
            if (mPos + 1 < mText.size() && mText[mPos + 1] == '\n') {
              // Skips just the CR; the LF after it is added on the next turn.
              Advance();
              continue;
            }
            piece.push_back('\n');
          } else {
            piece.push_back(d);
          }
          Advance();
          if (piece.size() > XmlReader::kMaxValue) Fail("the text of an element larger than 1 MiB");
        }
        AddText(current, piece);
      }
    }
  }

  // Views the caller's bytes, which must outlive the parser. The finished tree holds its own
  // strings and does not need them.
  std::string_view mText;
  size_t mPos = 0;
  // The line of the byte at mPos, counted from 1.
  size_t mLine = 1;
};

}  // namespace

XmlElement XmlReader::Read(std::string_view inBytes) { return Parser(inBytes).Document(); }

}  // namespace fcp7xml
