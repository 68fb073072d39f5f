#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Timeline.h"
#include "XmlElement.h"

namespace fcp7xml {

// Final Cut Pro 7 XML (an <xmeml> tree) to the OpenTimelineIO model, laid
// out as OpenTimelineIO's own FCP XML adapter lays it out: one top-level
// <sequence> is a timeline, several are a collection of them; what the
// mapping does not use is kept under metadata.fcp_xml. Times are counted at
// each sequence's rate; one that falls between its frames is refused.
// Throws ConversionError naming the line of the element at fault.
//
// One reader per document: it keeps the elements met so far by id, as a
// later element of the same kind and id refers to the first.
class XmemlReader {
 public:
  // Nested sequences are followed this many levels deep, and metadata kept
  // this many JSON levels deep, so that a timeline read stays within what
  // the project's JSON may nest.
  static constexpr size_t kMaxNesting = 12;
  static constexpr size_t kMaxMetadataDepth = 48;

  otio::Document Read(const XmlElement& inRoot);

 private:
  using Context = std::vector<const XmlElement*>;

  const XmlElement* Deref(const XmlElement* inElement);
  otio::Timeline Timeline(const XmlElement& inSequence);
  std::vector<otio::Track> Tracks(const XmlElement* inMedia, const Context& inContext, size_t inNesting);
  otio::Track Track(const XmlElement& inTrack, bool inAudio, const Context& inContext, size_t inNesting);
  otio::Item Clip(const XmlElement& inItem, double inStart, double inEnd, double inParentRate, double inStartOffset,
                  const Context& inContext, size_t inNesting);
  otio::Item Transition(const XmlElement& inItem, const Context& inContext);
  otio::MediaReference FileReference(const XmlElement& inFile, const Context& inContext);
  otio::Effect Effect(const XmlElement& inFilter);
  std::vector<otio::Marker> Markers(const XmlElement& inElement, const Context& inContext);
  // A time at inRate as whole frames of the sequence being read.
  int64_t Frames(double inValue, double inRate, const XmlElement& inElement) const;

  std::map<std::pair<std::string, std::string>, const XmlElement*> mById;
  double mRate = 24;
};

}  // namespace fcp7xml
