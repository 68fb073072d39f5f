#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "Timeline.h"

namespace otio {

// OpenTimelineIO JSON to a Document: a Timeline.1, or a
// SerializableCollection.1 of Timeline.1 (nested collections and other
// children are refused). Everything the model holds is read, whatever a
// converter can write; a converter refuses what its format cannot hold
// itself, by the JSON paths of the model's items
// ($.tracks.children[t].children[i], under $.children[n] in a collection).
//
// Each timeline's frames are counted at one rate: the one ReadOptions
// finds in its metadata, else that of its global start time, else that of
// the first time in its tracks, else the fallback. A time at another rate
// is converted and refused when it falls between frames; NTSC rates written
// as decimals (29.97) are their exact fractions. Errors throw
// ConversionError naming the JSON path: bytes that are not UTF-8, text that
// is not JSON or nests deeper than 128 levels, a wrong schema or type.
class TimelineReader {
 public:
  struct Options {
    // A rate a converter keeps in a timeline's metadata (the value as a
    // number), or nothing.
    std::function<std::optional<double>(const Json& inMetadata)> rateFromMetadata;
    Rate fallbackRate;
  };

  static Document Read(std::string_view inText, const Options& inOptions);
  static Document Read(std::string_view inText) { return Read(inText, Options()); }
};

}  // namespace otio
