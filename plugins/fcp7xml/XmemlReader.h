#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "XmlElement.h"

namespace fcp7xml {

// OpenTimelineIO JSON, keys in the order they were written.
using Json = nlohmann::ordered_json;

// Final Cut Pro 7 XML (an <xmeml> tree) to OpenTimelineIO, laid out as
// OpenTimelineIO's own FCP XML adapter lays it out: one top-level
// <sequence> is a Timeline.1, several are a SerializableCollection.1 of
// them; what the mapping does not use is kept under metadata.fcp_xml.
// Throws ConversionError naming the line of the element at fault.
//
// One reader per document: it keeps the elements met so far by id, as a
// later element of the same kind and id refers to the first.
class XmemlReader {
 public:
  Json Read(const XmlElement& inRoot);

 private:
  using Context = std::vector<const XmlElement*>;

  const XmlElement* Deref(const XmlElement* inElement);
  Json Timeline(const XmlElement& inSequence, const Context& inContext);
  Json StackOfMedia(const XmlElement* inMedia, const std::string& inName, const Context& inContext);
  Json Track(const XmlElement& inTrack, bool inAudio, const Context& inContext);
  Json ClipOf(const XmlElement& inItem, double inStart, double inEnd, double inParentRate, double inStartOffset,
              const Context& inContext);
  Json Transition(const XmlElement& inItem, const Context& inContext);
  Json FileReference(const XmlElement& inFile, const Context& inContext, double& outMediaStart, double& outRate);
  Json Effect(const XmlElement& inFilter);
  Json Markers(const XmlElement& inElement, const Context& inContext);

  std::map<std::pair<std::string, std::string>, const XmlElement*> mById;
};

}  // namespace fcp7xml
