#pragma once

#include <string>

#include "ConversionError.h"
#include "Timeline.h"

namespace cmx3600 {

using otio::ConversionError;

// Writes a timeline as a CMX 3600 edit decision list, the inverse of
// EdlReader: one numbered event per clip in record order (clips that the
// same source puts on the video and audio tracks at the same time share one
// event, as B, AA, A2/V or AA/V), reels of at most 8 characters, dissolves
// and wipes as the two-line events of a transition, gaps as holes in the
// record times, clip names, media, colour decisions, locators, speed changes
// and comments as the notes of their event.
//
// What a list cannot hold (more than one video track, a transition of
// another kind, one at the start or end of a track, a time before 00:00:00:00
// or beyond 24 hours) throws ConversionError naming the JSON path of the
// item; nothing is written then.
class EdlWriter {
 public:
  static std::string Write(const otio::Timeline& inTimeline);
};

}  // namespace cmx3600
