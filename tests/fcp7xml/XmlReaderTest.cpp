// The converter's XML reader on its own: what it makes of the constructs
// interchange files use, and the documents it refuses, each naming the
// line, hostile ones (entities, depth, size) included.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ConversionError.h"
#include "XmlDump.h"
#include "XmlReader.h"

namespace {

using fcp7xml::ConversionError;
using fcp7xml::XmlElement;
using fcp7xml::XmlReader;

// One document goes through the reader once, and the checks then cover text, references, CDATA,
// attribute whitespace and line numbers on the resulting tree.
TEST(XmlReader, ReadsWhatInterchangeFilesUse) {
  // CRLF and LF line ends are mixed, and the line numbers expected at the end depend on this
  // layout: a line added above an element moves its number.
  const std::string document =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\r\n"
      "<!DOCTYPE xmeml SYSTEM \"xmeml.dtd\">\r\n"  // never loaded
      "<!-- a comment -->\n"
      "<xmeml version='5'>\r\n"
      "  <name>A &amp; B &lt;&gt; &quot;&apos; &#233;&#x20AC;</name>\n"
      "  <?app ignored?>\n"
      "  <empty/><blank></blank>\n"
      "  <pathurl a=\"x\ty\r\nz\" b=\"&#10;\"><![CDATA[<&]]>text</pathurl>\n"
      "</xmeml>\n"
      "<!-- after -->\n";
  const XmlElement root = XmlReader::Read(document);
  // Line ends become LF in text; whitespace in attribute values spaces
  // (CRLF first one LF, so one space).
  EXPECT_EQ(root.text, "\n  \n  \n  \n  \n");
  // An assertion that stops the test, because the checks after it index up to children[3].
  ASSERT_EQ(root.children.size(), 4u);
  // Character references come out as UTF-8: &#233; is U+00E9, bytes C3 A9, and &#x20AC; is U+20AC,
  // bytes E2 82 AC.
  EXPECT_EQ(root.children[0].text, "A & B <> \"' \xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(root.children[1].name, "empty");
  EXPECT_EQ(root.children[2].text, "");
  // The line feed in b survives because it was written as &#10;; only literal whitespace in a
  // value turns into spaces. The CDATA content and the text after it join into one string.
  EXPECT_EQ(DumpXml(root.children[3]), "pathurl[a=\"x y z\" b=\"\n\" ]{\"<&text\"}");
  // Lines counted from 1, CRLF once.
  EXPECT_EQ(root.line, 4u);
  EXPECT_EQ(root.children[0].line, 5u);
  // The line is where the start tag begins, although the CRLF inside attribute a carries the tag
  // on to the next line.
  EXPECT_EQ(root.children[3].line, 8u);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct Refused {
  const char* name;
  std::string document;
  std::string error;  // the whole error text
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refused.
// Without it a parameter would be printed as raw bytes.
void PrintTo(const Refused& inCase, std::ostream* outStream) { *outStream << inCase.name; }

class XmlReaderRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(XmlReaderRefuses, NamingTheLine) {
  const Refused& c = GetParam();
  try {
    XmlReader::Read(c.document);
    ADD_FAILURE() << "read";
  } catch (const ConversionError& e) {
    // The whole message is compared, so a right reason with a wrong line number fails too.
    EXPECT_EQ(std::string(e.what()), c.error);
  }
}

// Nested(2) gives "<a><a></a></a>": the argument equals the depth of the innermost element, the
// root being level 1.
std::string Nested(size_t inLevels) {
  std::string text;
  for (size_t i = 0; i < inLevels; ++i) text += "<a>";
  for (size_t i = 0; i < inLevels; ++i) text += "</a>";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, XmlReaderRefuses,
    ::testing::Values(
        Refused{"empty", "", "line 1: not well-formed XML: no root element"},
        Refused{"unclosed", "<a>\n<b>\n</b>\n", "line 1: not well-formed XML: the element <a> is not closed"},
        Refused{"mismatched", "<a>\n<b></a>", "line 2: not well-formed XML: </a> closes <b> of line 2"},
        Refused{"two_roots", "<a/>\n<b/>", "line 2: not well-formed XML: content after the root element"},
        Refused{"text_before_root", "x<a/>", "line 1: not well-formed XML: content before the root element"},
        Refused{"attribute_twice", "<a x='1' x='2'/>", "line 1: not well-formed XML: the attribute \"x\" twice"},
        Refused{"unquoted_attribute", "<a x=1/>", "line 1: not well-formed XML: expected a quoted value"},
        Refused{"lt_in_attribute", "<a x='<'/>", "line 1: not well-formed XML: \"<\" in an attribute value"},
        Refused{"bare_ampersand", "<a>\nR&D</a>", "line 2: not well-formed XML: \"&\" that starts no reference"},
        Refused{"not_utf8", "<a>\n\xC3\x28</a>", "line 2: not well-formed XML: bytes that are not UTF-8"},
        Refused{"nul", std::string("<a>\0</a>", 8), "line 1: not well-formed XML: a character XML does not allow"},
        Refused{"nul_reference", "<a>&#0;</a>",
                "line 1: not well-formed XML: a character reference to a character XML does not allow"},
        Refused{"latin1", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>",
                "line 1: not well-formed XML: the encoding \"ISO-8859-1\"; only UTF-8 is read"},
        Refused{"undeclared_entity", "<a>\n&nbsp;</a>",
                "line 2: not well-formed XML: a reference to the entity \"nbsp\"; entities other than amp, lt, gt, "
                "quot and apos are not read"},
        Refused{"external_entity",
                "<?xml version='1.0'?>\n<!DOCTYPE xmeml [\n<!ENTITY x SYSTEM \"file:///etc/passwd\">\n]>\n"
                "<xmeml>&x;</xmeml>",
                "line 2: not well-formed XML: a document type declaration with an internal subset: entity "
                "declarations and external entities are not read"},
        Refused{"entity_expansion", "<!DOCTYPE a [<!ENTITY b \"bbbbbbbb\"><!ENTITY c \"&b;&b;&b;&b;\">]><a>&c;</a>",
                "line 1: not well-formed XML: a document type declaration with an internal subset: entity "
                "declarations and external entities are not read"},
        Refused{"nesting_100000", Nested(100000),
                "line 1: not well-formed XML: elements nested deeper than 256 levels"},
        Refused{"attribute_10mb", "<a>\n<b x=\"" + std::string(10 << 20, 'x') + "\"/></a>",
                "line 2: not well-formed XML: an attribute value larger than 1 MiB"},
        Refused{"text_10mb", "<a>\n" + std::string(10 << 20, 'x') + "</a>",
                "line 2: not well-formed XML: the text of an element larger than 1 MiB"},
        Refused{"cdata_unclosed", "<a><![CDATA[x</a>", "line 1: not well-formed XML: a CDATA section without its end"},
        Refused{"comment_dashes", "<a><!-- a -- b --></a>", "line 1: not well-formed XML: \"--\" inside a comment"}),
    [](const ::testing::TestParamInfo<Refused>& inInfo) { return std::string(inInfo.param.name); });

// Checks both sides of the limit: kMaxDepth levels are read in full, one more is refused.
TEST(XmlReader, NestsUpToItsLimit) {
  const XmlElement root = XmlReader::Read(Nested(XmlReader::kMaxDepth));
  const XmlElement* at = &root;
  // Starts at 1 because the root is itself a level; each step down to a first child adds one.
  size_t depth = 1;
  while (!at->children.empty()) at = &at->children.front(), ++depth;
  EXPECT_EQ(depth, XmlReader::kMaxDepth);
  EXPECT_THROW(XmlReader::Read(Nested(XmlReader::kMaxDepth + 1)), ConversionError);
}

}  // namespace
