#pragma once

#include <string>
#include <string_view>

#include "ConversionError.h"
#include "Timeline.h"

namespace cmx3600 {

using otio::ConversionError;

// The converter's side of OpenTimelineIO JSON: the one timeline a list
// holds, read with the rate the list was opened at
// (metadata.cmx_3600.edl_rate) before any other; a collection of timelines
// is refused, as one list cannot hold it.
class TimelineJson {
 public:
  static otio::Timeline Read(std::string_view inText, otio::Rate inFallback = otio::Rate(24, 1));
  static std::string Write(const otio::Timeline& inTimeline);
};

}  // namespace cmx3600
