/*
 * Turns OpenTimelineIO JSON text into a Document whose times are whole frames. Read checks the raw
 * text, parses it into a tree and gives each timeline to ReadTimeline, which settles the frame
 * rate before a Reader walks the stack, its tracks and their items at that rate. Nested stacks
 * lead the walk from ReadItem back to Tracks. A path string grows along with the descent, so that
 * Fail can name the spot in the tree. The first failure ends the whole read by exception, and no
 * partial Document is returned.
 */
#include "TimelineReader.h"

#include <cmath>

#include "ConversionError.h"
#include "Utf8.h"

namespace otio {

namespace {

// Deeper JSON than any timeline needs is refused before it is parsed: the
// parser recurses once per level.
constexpr int kMaxDepth = 128;

[[noreturn]] void Fail(const std::string& inPath, const std::string& inWhat) {
  throw ConversionError(inPath + ": " + inWhat);
}

// The byte offset of the first byte that is not part of well-formed UTF-8,
// or npos.
size_t FindBadUtf8(std::string_view inText) {
  // The loop has no step of its own: DecodeUtf8 moves i past the character, so its start is kept
  // in at for the caller's error text.
  for (size_t i = 0; i < inText.size();) {
    const size_t at = i;
    uint32_t cp;
    if (!DecodeUtf8(inText, i, cp) || !IsScalarValue(cp)) return at;
  }
  return std::string_view::npos;
}

// A scan of the bytes that has to know when it is inside a string, because brackets there are
// plain text. 128 open levels pass and the next one is refused; malformed text is left for the
// parser to report. The limit also bounds the recursion of ReadItem through nested stacks, which
// follows the nesting of the parsed tree.
void CheckDepth(std::string_view inText) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < inText.size(); ++i) {
    const char c = inText[i];
    if (inString) {
      // The byte after a backslash is skipped, so an escaped quote does not end the string and an
      // escaped backslash does not hide the closing quote.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) throw ConversionError("not a timeline: JSON nested deeper than 128 levels");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

// An empty result covers a value that is not an object, a missing schema and one that is not a
// string, so callers can compare it without checking first and use it to choose their error text.
std::string Schema(const Json& inValue) {
  if (!inValue.is_object()) return "";
  auto it = inValue.find("OTIO_SCHEMA");
  return it != inValue.end() && it->is_string() ? it->get<std::string>() : "";
}

// Missing and null count as the same thing, and the helpers below build on that. The pointer leads
// into the tree itself, so the tree has to outlive it unchanged.
const Json* Member(const Json& inObject, const char* inKey) {
  auto it = inObject.find(inKey);
  return it == inObject.end() || it->is_null() ? nullptr : &*it;
}

std::string Text(const Json& inObject, const char* inKey, const std::string& inPath) {
  const Json* value = Member(inObject, inKey);
  if (value == nullptr) return "";
  if (!value->is_string()) Fail(inPath + "." + inKey, "expected a string");
  return value->get<std::string>();
}

bool Flag(const Json& inObject, const char* inKey, const std::string& inPath) {
  const Json* value = Member(inObject, inKey);
  if (value == nullptr) return true;
  if (!value->is_boolean()) Fail(inPath + "." + inKey, "expected true or false");
  return value->get<bool>();
}

// An empty object comes back as null, the model's form for no metadata, so the result does not
// tell whether the key was there.
Json Metadata(const Json& inObject, const std::string& inPath, const char* inKey = "metadata") {
  const Json* value = Member(inObject, inKey);
  if (value == nullptr) return Json();
  if (!value->is_object()) Fail(inPath + "." + inKey, "expected an object");
  if (value->empty()) return Json();
  return *value;
}

double Number(const Json& inObject, const char* inKey, const std::string& inPath) {
  const Json* value = Member(inObject, inKey);
  if (value == nullptr || !value->is_number()) Fail(inPath + "." + inKey, "expected a number");
  const double number = value->get<double>();
  if (!std::isfinite(number)) Fail(inPath + "." + inKey, "expected a finite number");
  return number;
}

const Json& Object(const Json& inObject, const char* inKey, const std::string& inPath) {
  const Json* value = Member(inObject, inKey);
  if (value == nullptr || !value->is_object()) Fail(inPath + "." + inKey, "expected an object");
  return *value;
}

// Null means that the list is absent, which callers treat as empty; a value of another type fails.
const Json* Array(const Json& inObject, const char* inKey, const std::string& inPath) {
  const Json* value = Member(inObject, inKey);
  if (value != nullptr && !value->is_array()) Fail(inPath + "." + inKey, "expected an array");
  return value;
}

std::string Index(const std::string& inPath, const char* inKey, size_t inIndex) {
  return inPath + "." + inKey + "[" + std::to_string(inIndex) + "]";
}

// The rate of a RationalTime.1, when it has a usable one.
std::optional<Rate> RateOf(const Json* inTime) {
  // Gives nothing instead of failing, because this is just a search for a rate to adopt. FramesAt
  // reports a faulty time, with its path, when the strict reading reaches it.
  if (inTime == nullptr || !inTime->is_object()) return std::nullopt;
  const Json* rate = Member(*inTime, "rate");
  if (rate == nullptr || !rate->is_number()) return std::nullopt;
  return Rate::FromValue(rate->get<double>());
}

// The rate of the first time in the tracks: a source range's duration.
std::optional<Rate> FirstItemRate(const Json& inStack, int inDepth = 0) {
  // The search goes at most eight stacks below the top one. An item's own source range is tried
  // before the tracks nested in it, and items that yield no usable rate are passed over.
  if (inDepth > 8) return std::nullopt;
  const Json* tracks = inStack.is_object() ? Member(inStack, "children") : nullptr;
  if (tracks == nullptr || !tracks->is_array()) return std::nullopt;
  for (const Json& track : *tracks) {
    const Json* items = track.is_object() ? Member(track, "children") : nullptr;
    if (items == nullptr || !items->is_array()) continue;
    for (const Json& item : *items) {
      const Json* range = item.is_object() ? Member(item, "source_range") : nullptr;
      if (range != nullptr && range->is_object()) {
        if (auto rate = RateOf(Member(*range, "duration"))) return rate;
      }
      if (Schema(item) == "Stack.1") {
        if (auto rate = FirstItemRate(item, inDepth + 1)) return rate;
      }
    }
  }
  return std::nullopt;
}

// Reads the parts of one timeline. The rate is its sole state and does not change, so the position
// in the tree travels in the path arguments.
class Reader {
 public:
  explicit Reader(Rate inRate) : mRate(inRate) {}

  // A RationalTime.1 as whole frames at inRate.
  static int64_t FramesAt(const Json& inTime, const std::string& inPath, Rate inRate) {
    if (Schema(inTime) != "RationalTime.1") Fail(inPath, "expected a RationalTime.1");
    const double rateValue = Number(inTime, "rate", inPath);
    const double value = Number(inTime, "value", inPath);
    const std::optional<Rate> rate = Rate::FromValue(rateValue);
    if (!(rateValue > 0.0) || !rate) Fail(inPath + ".rate", "the rate must be above 0 and at most 1000");
    // Rates are compared as fractions, so 23.98 and 23.976 match and the value needs no scaling.
    // Otherwise 48 frames at 24 become 48 * 30 / 24 = 60 at 30, while 47 give 58.75 and are
    // refused.
    const double frames = *rate == inRate ? value : value * inRate.Value() / rate->Value();
    const double whole = std::round(frames);
    // The tolerance takes up the rounding of the double arithmetic, not real fractions of a frame.
    // The bound of 1e12 keeps whole counts well within what a double and an int64_t hold exactly.
    if (std::fabs(frames - whole) > 1e-6 || std::fabs(whole) > 1e12) {
      Fail(inPath, "not a whole number of frames at " + inRate.Text() + " frames per second");
    }
    return static_cast<int64_t>(whole);
  }

  int64_t Frames(const Json& inTime, const std::string& inPath) const { return FramesAt(inTime, inPath, mRate); }

  // Frames at inRate as frames at the timeline's rate.
  int64_t Convert(int64_t inFrames, Rate inRate, const std::string& inPath) const {
    // Used for ranges already read as media frames: 100 frames at 25 are 96 at 24, but 101 would
    // be 96.96 and fail instead of being rounded.
    if (inRate == mRate) return inFrames;
    const double frames = static_cast<double>(inFrames) * mRate.Value() / inRate.Value();
    const double whole = std::round(frames);
    if (std::fabs(frames - whole) > 1e-6) {
      Fail(inPath, "not a whole number of frames at " + mRate.Text() + " frames per second");
    }
    return static_cast<int64_t>(whole);
  }

  TimeRange Range(const Json& inRange, const std::string& inPath, Rate inRate) const {
    if (Schema(inRange) != "TimeRange.1") Fail(inPath, "expected a TimeRange.1");
    TimeRange range;
    // The two times may be written at different rates; each is brought to inRate by itself. A
    // start may be negative, a duration may not.
    range.start = FramesAt(Object(inRange, "start_time", inPath), inPath + ".start_time", inRate);
    range.duration = FramesAt(Object(inRange, "duration", inPath), inPath + ".duration", inRate);
    if (range.duration < 0) Fail(inPath + ".duration", "a duration cannot be negative");
    return range;
  }
  TimeRange Range(const Json& inRange, const std::string& inPath) const { return Range(inRange, inPath, mRate); }

  std::optional<TimeRange> OptionalRange(const Json& inObject, const char* inKey, const std::string& inPath) const {
    const Json* range = Member(inObject, inKey);
    if (range == nullptr) return std::nullopt;
    return Range(*range, inPath + "." + inKey);
  }

  std::vector<Marker> Markers(const Json& inObject, const std::string& inPath) const {
    std::vector<Marker> markers;
    const Json* list = Array(inObject, "markers", inPath);
    if (list == nullptr) return markers;
    markers.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
      const Json& json = (*list)[i];
      const std::string path = Index(inPath, "markers", i);
      const std::string schema = Schema(json);
      if (schema != "Marker.1" && schema != "Marker.2") Fail(path, "expected a Marker");
      Marker marker;
      marker.name = Text(json, "name", path);
      marker.color = Text(json, "color", path);
      marker.comment = Text(json, "comment", path);
      marker.metadata = Metadata(json, path);
      const TimeRange range = Range(Object(json, "marked_range", path), path + ".marked_range");
      marker.start = range.start;
      marker.duration = range.duration;
      markers.push_back(std::move(marker));
    }
    return markers;
  }

  std::vector<Effect> Effects(const Json& inObject, const std::string& inPath) const {
    std::vector<Effect> effects;
    const Json* list = Array(inObject, "effects", inPath);
    if (list == nullptr) return effects;
    for (size_t i = 0; i < list->size(); ++i) {
      const Json& json = (*list)[i];
      const std::string path = Index(inPath, "effects", i);
      if (!json.is_object()) Fail(path, "expected an effect");
      const std::string schema = Schema(json);
      Effect effect;
      if (schema == "FreezeFrame.1" || schema == "LinearTimeWarp.1") {
        effect.name = Text(json, "name", path);
        effect.effectName = Text(json, "effect_name", path);
        effect.metadata = Metadata(json, path);
        // A freeze frame gets speed 0 whatever else its JSON says; a time warp has to state its
        // time_scalar.
        if (schema == "FreezeFrame.1") {
          effect.kind = Effect::Kind::kFreezeFrame;
          effect.timeScalar = 0.0;
        } else {
          effect.kind = Effect::Kind::kLinearTimeWarp;
          effect.timeScalar = Number(json, "time_scalar", path);
        }
      } else {
        // The schema, which may be empty, serves as the name here; the effect's own name stays
        // inside the copied JSON.
        effect.kind = Effect::Kind::kOther;
        effect.name = schema;
        effect.other = json;
      }
      effects.push_back(std::move(effect));
    }
    return effects;
  }

  MediaReference Reference(const Json& inClip, const std::string& inPath) const {
    MediaReference reference;
    // Clip.2 keeps its references by key; Clip.1 has one.
    const Json* json = Member(inClip, "media_reference");
    std::string path = inPath + ".media_reference";
    // A media_references object takes over from media_reference: if the active key is not in it,
    // json becomes null and the clip has missing media, even when a media_reference is there too.
    // A missing or empty active key stands for DEFAULT_MEDIA.
    if (const Json* references = Member(inClip, "media_references"); references != nullptr && references->is_object()) {
      const std::string key = Text(inClip, "active_media_reference_key", inPath);
      auto it = references->find(key.empty() ? "DEFAULT_MEDIA" : key);
      json = it != references->end() ? &*it : nullptr;
      path = inPath + ".media_references." + (key.empty() ? "DEFAULT_MEDIA" : key);
    }
    if (json == nullptr || json->is_null()) return reference;
    if (!json->is_object()) Fail(path, "expected a media reference");
    const std::string schema = Schema(*json);
    reference.name = Text(*json, "name", path);
    reference.metadata = Metadata(*json, path);
    if (const Json* range = Member(*json, "available_range"); range != nullptr) {
      // The start time's rate is taken as the media's own, so a range at 25 keeps its frame
      // numbers in a timeline at 24. If the start has no usable rate, the timeline's is put in and
      // Range then fails with the path of the fault.
      const Json* start = range->is_object() ? Member(*range, "start_time") : nullptr;
      const std::optional<Rate> rate = RateOf(start);
      reference.availableRate = rate.value_or(mRate);
      reference.availableRange = Range(*range, path + ".available_range", reference.availableRate);
    }
    if (schema == "ExternalReference.1") {
      reference.kind = MediaReference::Kind::kExternal;
      reference.targetUrl = Text(*json, "target_url", path);
    } else if (schema == "GeneratorReference.1") {
      reference.kind = MediaReference::Kind::kGenerator;
      reference.generatorKind = Text(*json, "generator_kind", path);
      reference.parameters = Metadata(*json, path, "parameters");
    }
    // Any other reference (missing, image sequence...) is missing media.
    return reference;
  }

  Item ReadItem(const Json& inItem, const std::string& inPath, int inDepth) const {
    const std::string schema = Schema(inItem);
    Item item;
    item.name = Text(inItem, "name", inPath);
    item.metadata = Metadata(inItem, inPath);
    // A transition returns from here with enabled, effects and markers at their defaults. Both
    // offsets must be present and are counted at the timeline's rate.
    if (schema == "Transition.1") {
      item.kind = Item::Kind::kTransition;
      item.transitionType = Text(inItem, "transition_type", inPath);
      item.inOffset = Frames(Object(inItem, "in_offset", inPath), inPath + ".in_offset");
      item.outOffset = Frames(Object(inItem, "out_offset", inPath), inPath + ".out_offset");
      if (item.inOffset < 0 || item.outOffset < 0) Fail(inPath, "a transition's offsets cannot be negative");
      return item;
    }
    item.enabled = Flag(inItem, "enabled", inPath);
    item.effects = Effects(inItem, inPath);
    item.markers = Markers(inItem, inPath);
    if (schema == "Stack.1") {
      item.kind = Item::Kind::kStack;
      if (std::optional<TimeRange> range = OptionalRange(inItem, "source_range", inPath)) {
        item.sourceStart = range->start;
        item.duration = range->duration;
      } else {
        item.hasSourceRange = false;
      }
      // Tracks calls ReadTrack, which calls ReadItem again, so a nested stack is read by the same
      // rules and at the same rate as the top one.
      item.children = Tracks(inItem, inPath, inDepth + 1);
      return item;
    }
    const bool clip = schema == "Clip.1" || schema == "Clip.2";
    if (!clip && schema != "Gap.1") {
      Fail(inPath, schema.empty() ? "expected an OpenTimelineIO item" : "a " + schema + " is not an item of a track");
    }
    item.kind = clip ? Item::Kind::kClip : Item::Kind::kGap;
    // The reference has to be read before the source range, because its available range stands in
    // when a clip has none. A gap has no such fallback and fails without a range.
    if (clip) item.reference = Reference(inItem, inPath);
    if (const Json* range = Member(inItem, "source_range"); range != nullptr) {
      const TimeRange read = Range(*range, inPath + ".source_range");
      item.sourceStart = read.start;
      item.duration = read.duration;
    } else if (clip && item.reference.availableRange) {
      // A clip without a source range plays all of its media.
      const std::string path = inPath + ".media_reference.available_range";
      item.sourceStart = Convert(item.reference.availableRange->start, item.reference.availableRate, path);
      item.duration = Convert(item.reference.availableRange->duration, item.reference.availableRate, path);
    } else {
      Fail(inPath + ".source_range", "expected a TimeRange.1");
    }
    return item;
  }

  Track ReadTrack(const Json& inTrack, const std::string& inPath, int inDepth) const {
    const std::string schema = Schema(inTrack);
    if (schema != "Track.1") Fail(inPath, schema.empty() ? "expected a Track.1" : "a " + schema + " is not a track");
    Track track;
    track.name = Text(inTrack, "name", inPath);
    const std::string kind = Text(inTrack, "kind", inPath);
    // A missing kind arrives as an empty string and fails here like any unknown one, because Track
    // can express just audio or video.
    if (kind != "Video" && kind != "Audio") Fail(inPath + ".kind", "expected \"Video\" or \"Audio\"");
    track.audio = kind == "Audio";
    track.enabled = Flag(inTrack, "enabled", inPath);
    track.metadata = Metadata(inTrack, inPath);
    track.sourceRange = OptionalRange(inTrack, "source_range", inPath);
    track.effects = Effects(inTrack, inPath);
    track.markers = Markers(inTrack, inPath);
    if (const Json* children = Array(inTrack, "children", inPath); children != nullptr) {
      track.items.reserve(children->size());
      for (size_t i = 0; i < children->size(); ++i) {
        track.items.push_back(ReadItem((*children)[i], Index(inPath, "children", i), inDepth));
      }
    }
    return track;
  }

  std::vector<Track> Tracks(const Json& inStack, const std::string& inPath, int inDepth) const {
    std::vector<Track> tracks;
    if (const Json* children = Array(inStack, "children", inPath); children != nullptr) {
      tracks.reserve(children->size());
      for (size_t i = 0; i < children->size(); ++i) {
        tracks.push_back(ReadTrack((*children)[i], Index(inPath, "children", i), inDepth));
      }
    }
    return tracks;
  }

 private:
  Rate mRate;
};

Timeline ReadTimeline(const Json& inRoot, const std::string& inPath, const TimelineReader::Options& inOptions) {
  Timeline timeline;
  timeline.name = Text(inRoot, "name", inPath);
  timeline.metadata = Metadata(inRoot, inPath);
  const Json& stack = Object(inRoot, "tracks", inPath);
  const std::string stackPath = inPath + ".tracks";
  if (Schema(stack) != "Stack.1") Fail(stackPath, "expected a Stack.1");

  // The rate has to be settled before the first frame is counted. The callback is asked first,
  // then the global start, then the first item with a usable rate, and last comes the fallback; a
  // value that Rate::FromValue refuses counts as none. If the callback gives 24 and the global
  // start is 90000 at 25, the start is stored as 90000 * 24 / 25 = 86400.
  std::optional<Rate> rate;
  if (inOptions.rateFromMetadata) {
    // The callback is also asked for timelines without metadata and then receives a null Json.
    if (std::optional<double> value = inOptions.rateFromMetadata(timeline.metadata)) rate = Rate::FromValue(*value);
  }
  if (!rate) rate = RateOf(Member(inRoot, "global_start_time"));
  if (!rate) rate = FirstItemRate(stack);
  timeline.rate = rate.value_or(inOptions.fallbackRate);

  Reader reader(timeline.rate);
  if (const Json* start = Member(inRoot, "global_start_time"); start != nullptr) {
    timeline.globalStart = reader.Frames(*start, inPath + ".global_start_time");
  }
  timeline.stackName = Text(stack, "name", stackPath);
  timeline.stackMetadata = Metadata(stack, stackPath);
  timeline.stackRange = reader.OptionalRange(stack, "source_range", stackPath);
  timeline.stackEffects = reader.Effects(stack, stackPath);
  timeline.stackMarkers = reader.Markers(stack, stackPath);
  timeline.tracks = reader.Tracks(stack, stackPath, 0);
  return timeline;
}

}  // namespace

// A document that is not a collection comes back with exactly one timeline; a collection may come
// back with none. The parser's own exceptions are turned into ConversionError, so callers have one
// type to handle for bad input.
Document TimelineReader::Read(std::string_view inText, const Options& inOptions) {
  if (inText.empty()) throw ConversionError("not a timeline: the project is empty (0 bytes)");
  if (size_t bad = FindBadUtf8(inText); bad != std::string_view::npos) {
    throw ConversionError("not a timeline: byte " + std::to_string(bad) + " is not valid UTF-8");
  }
  CheckDepth(inText);
  Json root;
  try {
    root = Json::parse(inText.begin(), inText.end());
  } catch (const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ...",
    // or out_of_range.406 for a number beyond a double.
    std::string what = e.what();
    if (size_t end = what.find("] "); what.rfind("[json.exception", 0) == 0 && end != std::string::npos) {
      what.erase(0, end + 2);
    }
    throw ConversionError("not OpenTimelineIO JSON: " + what);
  }
  Document document;
  const std::string schema = Schema(root);
  if (schema == "SerializableCollection.1") {
    document.collection = true;
    document.name = Text(root, "name", "$");
    document.metadata = Metadata(root, "$");
    if (const Json* children = Array(root, "children", "$"); children != nullptr) {
      for (size_t i = 0; i < children->size(); ++i) {
        const std::string path = Index("$", "children", i);
        // A collection inside a collection is refused, not flattened. ReadTimeline settles the
        // rate for each child separately, so the timelines of one collection may run at different
        // rates.
        const std::string childSchema = Schema((*children)[i]);
        if (childSchema != "Timeline.1") {
          Fail(path, childSchema.empty() ? "expected a Timeline.1" : "a " + childSchema + " is not a timeline");
        }
        document.timelines.push_back(ReadTimeline((*children)[i], path, inOptions));
      }
    }
    return document;
  }
  if (schema != "Timeline.1") {
    throw ConversionError(root.is_object() && !schema.empty()
                              ? "$.OTIO_SCHEMA: a " + schema + " is not a timeline (expected Timeline.1)"
                              : "$: not an OpenTimelineIO timeline (expected an object with OTIO_SCHEMA Timeline.1)");
  }
  // Name and metadata stay on the timeline here; the document's own are filled for a collection
  // alone.
  document.timelines.push_back(ReadTimeline(root, "$", inOptions));
  return document;
}

}  // namespace otio
