#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fcp7xml {

// One element of a parsed XML document. `text` is the character data
// directly inside the element (references and CDATA resolved, line ends
// made LF), all of its pieces joined, whatever children lie between them.
// `line` is the line of the element's start tag, counted from 1.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<XmlElement> children;
  size_t line = 0;

  // The first child of that name, or null.
  const XmlElement* Child(std::string_view inName) const {
    for (const XmlElement& child : children) {
      if (child.name == inName) return &child;
    }
    return nullptr;
  }
  // The value of that attribute, or null.
  const std::string* Attribute(std::string_view inName) const {
    for (const auto& [key, value] : attributes) {
      if (key == inName) return &value;
    }
    return nullptr;
  }
};

}  // namespace fcp7xml
