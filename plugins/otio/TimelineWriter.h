#pragma once

#include <string>

#include "JsonStream.h"
#include "Timeline.h"

namespace otio {

// A document or timeline as OpenTimelineIO JSON, written through a
// JsonStream as it goes: a Timeline.1 (of a Stack.1 of Track.1), or a
// SerializableCollection.1 of them, with the keys in OpenTimelineIO's own
// order. Every RationalTime is at the timeline's rate (the exact value of
// its fraction), a media reference's available range at the media's.
class TimelineWriter {
 public:
  // A document that is no collection is its one timeline.
  static void Write(const Document& inDocument, JsonStream& ioStream);
  static void Write(const Timeline& inTimeline, JsonStream& ioStream);

  // The whole text, for tests and small timelines.
  static std::string ToJson(const Document& inDocument);
  static std::string ToJson(const Timeline& inTimeline);
};

}  // namespace otio
