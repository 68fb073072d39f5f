#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace cmx3600 {

// Metadata as OpenTimelineIO keeps it: any JSON object, keys in the order
// they were written, carried through untouched.
using Json = nlohmann::ordered_json;

// A timeline of the OpenTimelineIO kind that an EDL can hold: one stack of
// tracks, each a sequence of clips, gaps and transitions. Every time is a
// whole number of frames at the timeline's one rate (`rate`); JSON times at
// other rates are converted on the way in and refused when they fall
// between frames.
//
// ToJson writes OpenTimelineIO's own JSON form (Timeline.1 of a Stack.1 of
// Track.1); FromJson reads that form, as this plug-in or OpenTimelineIO
// writes it, and throws ConversionError naming the JSON path of the first
// thing it cannot take.
class OtioTimeline {
 public:
  struct Marker {
    std::string name;
    std::string color;  // OpenTimelineIO's colour names: RED, PINK, GREEN...
    int64_t start = 0;  // marked_range.start_time
    int64_t duration = 0;
    Json metadata = Json::object();
  };

  enum class ItemKind { kClip, kGap, kTransition };
  enum class Reference { kMissing, kExternal, kGenerator };
  enum class Speed { kNone, kLinear, kFreeze };

  struct Item {
    ItemKind kind = ItemKind::kClip;
    std::string name;
    // Clips and gaps: source_range.
    int64_t sourceStart = 0;
    int64_t duration = 0;
    // Transitions.
    std::string transitionType;
    int64_t inOffset = 0;
    int64_t outOffset = 0;
    // Clips: the media reference (target_url or generator_kind in
    // referenceText), a speed effect, markers.
    Reference reference = Reference::kMissing;
    std::string referenceText;
    Speed speed = Speed::kNone;
    double timeScalar = 1.0;
    std::vector<Marker> markers;
    Json metadata = Json::object();
  };

  struct Track {
    std::string name;
    bool audio = false;  // kind "Audio"; otherwise "Video"
    std::vector<Item> items;
  };

  std::string name;
  double rate = 24.0;
  std::optional<int64_t> globalStart;
  Json metadata = Json::object();
  std::vector<Track> tracks;

  std::string ToJson() const;
  // inRate: the rate for the frames when the JSON does not name one
  // (metadata cmx_3600.edl_rate, else the first time in the timeline).
  static OtioTimeline FromJson(std::string_view inText, double inRate = 24.0);
};

}  // namespace cmx3600
