#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Rate.h"

namespace otio {

// Metadata as OpenTimelineIO keeps it: any JSON object, keys in the order
// they were written, carried through untouched. An empty one may be null
// (no allocation for the many items without any); it is written as {}.
using Json = nlohmann::ordered_json;

// The OpenTimelineIO model that edit lists and editing applications'
// exchange files hold, as plain data: a document of one timeline or a
// collection of several; a timeline's stack of tracks; in a track, clips,
// gaps, transitions and nested stacks. Every time of a timeline is a whole
// number of frames at its one rate (`Timeline::rate`), except a media
// reference's available range, which keeps the media's own rate.
// TimelineWriter writes it as OpenTimelineIO JSON, TimelineReader reads it.

struct TimeRange {
  int64_t start = 0;
  int64_t duration = 0;
  bool operator==(const TimeRange& inOther) const { return start == inOther.start && duration == inOther.duration; }
};

struct Marker {
  std::string name;
  std::string color = "RED";  // OpenTimelineIO's colour names: RED, PINK, GREEN...
  std::string comment;
  int64_t start = 0;  // marked_range
  int64_t duration = 0;
  Json metadata;
};

struct Effect {
  // LinearTimeWarp.1 and FreezeFrame.1 are read into timeScalar; any other
  // effect is kept whole in `other` and written back as it was.
  enum class Kind { kLinearTimeWarp, kFreezeFrame, kOther };
  Kind kind = Kind::kLinearTimeWarp;
  std::string name;
  std::string effectName;  // "LinearTimeWarp", "FreezeFrame"
  double timeScalar = 1.0;
  Json metadata;
  Json other;  // kOther: the effect's JSON
};

struct MediaReference {
  enum class Kind { kMissing, kExternal, kGenerator };
  Kind kind = Kind::kMissing;
  std::string name;
  std::string targetUrl;      // kExternal
  std::string generatorKind;  // kGenerator: "black", "SMPTEBars"...
  Json parameters;
  std::optional<TimeRange> availableRange;  // at availableRate
  Rate availableRate;
  Json metadata;
};

struct Track;

struct Item {
  enum class Kind { kClip, kGap, kTransition, kStack };
  Kind kind = Kind::kClip;
  std::string name;
  bool enabled = true;
  Json metadata;
  // Clips, gaps and stacks: source_range. A stack may have none
  // (hasSourceRange false: it plays all of its tracks).
  bool hasSourceRange = true;
  int64_t sourceStart = 0;
  int64_t duration = 0;
  // Transitions.
  std::string transitionType;  // "SMPTE_Dissolve", "SMPTE_Wipe", "Custom_Transition"...
  int64_t inOffset = 0;
  int64_t outOffset = 0;
  // Clips.
  MediaReference reference;
  // Clips, gaps and stacks.
  std::vector<Effect> effects;
  std::vector<Marker> markers;
  // Stacks: their tracks.
  std::vector<Track> children;
};

struct Track {
  std::string name;
  bool audio = false;  // kind "Audio"; otherwise "Video"
  bool enabled = true;
  std::optional<TimeRange> sourceRange;
  Json metadata;
  std::vector<Effect> effects;
  std::vector<Marker> markers;
  std::vector<Item> items;
};

struct Timeline {
  std::string name;
  Rate rate;
  std::optional<int64_t> globalStart;
  Json metadata;
  // The top stack ("tracks") and its tracks.
  std::string stackName = "tracks";
  Json stackMetadata;
  std::vector<Marker> stackMarkers;
  std::vector<Effect> stackEffects;
  std::optional<TimeRange> stackRange;
  std::vector<Track> tracks;
};

// What a project file holds: one Timeline.1, or a SerializableCollection.1
// of timelines (collection true; its name and metadata).
struct Document {
  bool collection = false;
  std::string name;
  Json metadata;
  std::vector<Timeline> timelines;
};

}  // namespace otio
