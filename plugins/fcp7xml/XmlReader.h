#pragma once

#include <cstddef>
#include <string_view>

#include "ConversionError.h"
#include "XmlElement.h"

namespace fcp7xml {

using otio::ConversionError;

// Reads the part of XML 1.0 that interchange files use into a tree of
// elements: UTF-8 (a byte-order mark allowed), the XML declaration,
// comments, processing instructions (skipped), a document type declaration
// without an internal subset (skipped; an external identifier in it is
// never loaded), elements, attributes, character data, CDATA sections, the
// five predefined entities and character references.
//
// Nothing in a document reaches outside it: a document type declaration
// with an internal subset (where entities are declared) is refused, and
// so is any reference to an entity other than the predefined five; no file
// or network is ever opened. Depth and sizes are bounded, so a hostile
// document fails with a ConversionError naming its line instead of
// exhausting the stack or memory:
//   - elements nest at most kMaxDepth levels;
//   - an attribute value, or the text of one element, holds at most
//     kMaxValue bytes; a name at most kMaxName bytes.
// Every other well-formedness fault is refused the same way.
class XmlReader {
 public:
  static constexpr size_t kMaxDepth = 256;
  static constexpr size_t kMaxValue = size_t{1} << 20;
  static constexpr size_t kMaxName = 1024;

  // The root element of the document in inBytes.
  static XmlElement Read(std::string_view inBytes);
};

}  // namespace fcp7xml
