#pragma once

#include <optional>
#include <string_view>

#include "ConversionError.h"
#include "Timeline.h"

namespace cmx3600 {

// The converter's one error: the shared library's.
using otio::ConversionError;

// Reads a CMX 3600 edit decision list into a timeline the way
// OpenTimelineIO's own EDL reader lays one out: the TITLE names the
// timeline; the first record-in time becomes its global start time; each
// channel set (V, A, A2, AA, B, A2/V, AA/V, or any other name verbatim) puts
// the event's clip on the tracks V, A1, A2...; holes in the record times
// become gaps; a dissolve or wipe becomes a transition before the clip it
// leads into; comments, locators, colour decisions and M2 speed changes go
// into the clip's metadata, markers and effects.
//
// Real lists are loose: blank lines, comments without their '*', and lines
// of unknown kinds are kept as comments. Only a line that starts as an event
// (its number, then a space or tab) and cannot be read, a bad timecode, an
// event that overlaps the one before it on a track, and bytes that are not
// UTF-8 are errors; each throws ConversionError naming the line.
//
// The rate: an EDL does not record it. Given, it is used; without one, the
// list's own numbers say it: drop-frame numbering (FCM: DROP FRAME) or ';'
// before the frames mean 29.97 (59.94 when a frame number reaches 30);
// otherwise the lowest of 24, 25 and 30 above every frame number. The
// timeline's metadata.cmx_3600 keeps it as edl_rate, with
// edl_rate_inferred: true when it was not given. Every error about the rate
// names the variable that sets it and the rate that would read the list.
class EdlReader {
 public:
  // The environment variable a user sets the rate with.
  static constexpr const char* kRateVariable = "KEELSON_CMX3600_RATE";

  explicit EdlReader(std::optional<otio::Rate> inRate = std::nullopt) : mRate(inRate) {}

  otio::Timeline Read(std::string_view inBytes) const;

 private:
  std::optional<otio::Rate> mRate;
};

}  // namespace cmx3600
