#pragma once

#include <string>
#include <string_view>

namespace fcp7xml {

// OpenTimelineIO JSON (a Timeline.1, or a SerializableCollection.1 of
// them) to Final Cut Pro 7 XML, xmeml version 5: one <sequence> per
// timeline, each <file> written once and referred to by its id after that,
// the metadata.fcp_xml an open kept written back in place. Throws
// ConversionError naming the JSON path of the first thing xmeml cannot
// hold: a time that is not a whole frame, an effect that is neither a
// constant speed nor a filter read from FCP XML, a transition whose cut
// is not at its start, centre or end.
class XmemlWriter {
 public:
  static std::string Write(std::string_view inJson);
};

}  // namespace fcp7xml
