// The converter's XML reader against libxml2, Debian's XML library: every
// sample and a table of small documents read to the same tree, and
// documents that are not well-formed are refused by both.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "ConversionError.h"
#include "HostProcess.h"
#include "XmlDump.h"
#include "XmlReader.h"

namespace {

using fcp7xml::XmlElement;

// The name as written: libxml2 keeps a prefix apart, in the namespace.
std::string Qualified(const xmlChar* inName, const xmlNs* inNamespace) {
  std::string name = reinterpret_cast<const char*>(inName);
  if (inNamespace != nullptr && inNamespace->prefix != nullptr) {
    name = reinterpret_cast<const char*>(inNamespace->prefix) + (":" + name);
  }
  return name;
}

// libxml2's tree in the reader's form. Namespace declarations, which
// libxml2 keeps apart from the attributes, come first (as they do in the
// documents below).
void Convert(xmlNode* inNode, XmlElement& outElement) {
  outElement.name = Qualified(inNode->name, inNode->ns);
  for (xmlNs* ns = inNode->nsDef; ns != nullptr; ns = ns->next) {
    outElement.attributes.emplace_back(
        ns->prefix != nullptr ? "xmlns:" + std::string(reinterpret_cast<const char*>(ns->prefix)) : "xmlns",
        reinterpret_cast<const char*>(ns->href));
  }
  for (xmlAttr* attribute = inNode->properties; attribute != nullptr; attribute = attribute->next) {
    xmlChar* value = xmlNodeListGetString(inNode->doc, attribute->children, 1);
    outElement.attributes.emplace_back(Qualified(attribute->name, attribute->ns),
                                       value != nullptr ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
  }
  for (xmlNode* child = inNode->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      outElement.children.emplace_back();
      Convert(child, outElement.children.back());
    } else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      outElement.text += reinterpret_cast<const char*>(child->content);
    }
  }
}

// libxml2's tree as a dump, or "" when it refuses the document. No
// network, no DTD loading, entities not substituted.
std::string LibraryReading(const std::string& inDocument) {
  xmlDoc* doc = xmlReadMemory(inDocument.data(), static_cast<int>(inDocument.size()), "in.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return "";
  XmlElement root;
  Convert(xmlDocGetRootElement(doc), root);
  xmlFreeDoc(doc);
  return DumpXml(root);
}

std::string OurReading(const std::string& inDocument) {
  try {
    return DumpXml(fcp7xml::XmlReader::Read(inDocument));
  } catch (const fcp7xml::ConversionError&) {
    return "";
  }
}

TEST(XmlReaderAgainstLibxml2, EverySampleReadsToTheSameTree) {
  for (const char* name : {"ccnmtl__final_cut_pro.xml", "otio__hiero_xml_export.xml", "otio__sample_just_track.xml",
                           "xmeml__DNPR63700211_Bare_musikk-timeline.xml", "xmeml__EMPTY_SEQUENCE.xml"}) {
    const std::string document = ReadFile(std::string(FCP_SAMPLES_DIR) + "/" + name);
    ASSERT_FALSE(document.empty()) << name;
    const std::string ours = OurReading(document);
    EXPECT_FALSE(ours.empty()) << name;
    EXPECT_EQ(ours, LibraryReading(document)) << name;
  }
}

TEST(XmlReaderAgainstLibxml2, SmallDocumentsReadAlike) {
  const std::vector<std::string> documents = {
      "<a/>",
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<a>x</a>",
      "<!DOCTYPE a SYSTEM \"not-there.dtd\"><a/>",
      "<a>\r\n<b x=\"1\r\n2\t3\">y\rz</b>\n</a>",
      "<a>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#x1F600;</a>",
      "<a x='&amp;&#9;&#10;'/>",
      "<a><![CDATA[<b>&amp;</b>]]>t<!-- c --><?pi x?>u</a>",
      "<a:b xmlns:a=\"urn:x\" a:c=\"1\"><a:d/></a:b>",
      "<a\n  x = \"1\"\n  y='2'   ></a  >",
      "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>",
      "<a><b/>text<c/>more</a>",
  };
  for (const std::string& document : documents) {
    const std::string ours = OurReading(document);
    EXPECT_FALSE(ours.empty()) << document;
    EXPECT_EQ(ours, LibraryReading(document)) << document;
  }
}

TEST(XmlReaderAgainstLibxml2, BothRefuseWhatIsNotWellFormed) {
  for (const std::string& document :
       {std::string("<a>"), std::string("<a></b>"), std::string("<a x='1' x='2'/>"), std::string("<a>&</a>"),
        std::string("<a/><b/>"), std::string("<a>\xC3\x28</a>"), std::string("<a x=1/>"), std::string("<a><</a>"),
        std::string("<a>&#0;</a>"), std::string("<a>]]></a>"), std::string("<1a/>"), std::string("x<a/>")}) {
    EXPECT_EQ(OurReading(document), "") << document;
    EXPECT_EQ(LibraryReading(document), "") << document;
  }
}

}  // namespace
