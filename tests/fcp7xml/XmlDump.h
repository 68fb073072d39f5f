#pragma once

#include <string>

#include "XmlElement.h"

// An element tree as one line of text, for comparing two readings:
// name[attr="value" ...]{"text" child child ...}.
inline void DumpXml(const fcp7xml::XmlElement& inElement, std::string& ioOut) {
  ioOut += inElement.name + "[";
  for (const auto& [key, value] : inElement.attributes) ioOut += key + "=\"" + value + "\" ";
  ioOut += "]{\"" + inElement.text + "\"";
  for (const fcp7xml::XmlElement& child : inElement.children) {
    ioOut += ' ';
    DumpXml(child, ioOut);
  }
  ioOut += '}';
}

inline std::string DumpXml(const fcp7xml::XmlElement& inElement) {
  std::string out;
  DumpXml(inElement, out);
  return out;
}
