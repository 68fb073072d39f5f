/*
 * Converts between an OtioTimeline and OpenTimelineIO JSON text. Writing goes down from ToJson to
 * tracks, items and their parts, with each helper returning a finished Json value that its caller
 * puts in place. Reading screens the raw text first, then parses it, settles the one frame rate,
 * and only then builds a JsonReader, because each time it reads is converted to that rate. Reading
 * stops at the first thing it cannot accept: the helpers hand down a JSON path that grows from "$"
 * at each level, and the ConversionError carries it.
 */
#include "OtioTimeline.h"

#include <cmath>
#include <cstring>

#include "ConversionError.h"

namespace cmx3600 {

namespace {

// --------------------------------------------------------------------------
// Writing
// --------------------------------------------------------------------------

Json RationalTime(int64_t inFrames, double inRate) {
  // ordered_json keeps members in the order they are first assigned, so the order of the
  // assignments in these writing helpers is the key order of the output. The value goes out as a
  // double, which holds whole numbers exactly up to 2^53, far above the 1e12 limit that Frames
  // sets on reading.
  Json time = Json::object();
  time["OTIO_SCHEMA"] = "RationalTime.1";
  time["rate"] = inRate;
  time["value"] = static_cast<double>(inFrames);
  return time;
}

// Takes the start before the duration, although the output carries the duration first. Both are
// int64_t, so swapped arguments would compile without complaint.
Json TimeRange(int64_t inStart, int64_t inDuration, double inRate) {
  Json range = Json::object();
  range["OTIO_SCHEMA"] = "TimeRange.1";
  range["duration"] = RationalTime(inDuration, inRate);
  range["start_time"] = RationalTime(inStart, inRate);
  return range;
}

// The marked range is written at the timeline's rate, like the range of the item that holds the
// marker. The comment key goes out empty because Marker has no field for it.
Json MarkerJson(const OtioTimeline::Marker& inMarker, double inRate) {
  Json marker = Json::object();
  marker["OTIO_SCHEMA"] = "Marker.2";
  marker["metadata"] = inMarker.metadata;
  marker["name"] = inMarker.name;
  marker["color"] = inMarker.color;
  marker["marked_range"] = TimeRange(inMarker.start, inMarker.duration, inRate);
  marker["comment"] = "";
  return marker;
}

// The switch picks the schema, the keys common to all three kinds follow, and the keys of one kind
// come last. A clip without media still gets a MissingReference.1 object, not null.
// available_range is null because Item holds no range for the media as a whole, only the part in
// use, which ItemJson writes as source_range.
Json MediaReference(const OtioTimeline::Item& inClip) {
  Json reference = Json::object();
  switch (inClip.reference) {
    case OtioTimeline::Reference::kMissing:
      reference["OTIO_SCHEMA"] = "MissingReference.1";
      break;
    case OtioTimeline::Reference::kExternal:
      reference["OTIO_SCHEMA"] = "ExternalReference.1";
      break;
    case OtioTimeline::Reference::kGenerator:
      reference["OTIO_SCHEMA"] = "GeneratorReference.1";
      break;
  }
  reference["metadata"] = Json::object();
  reference["name"] = "";
  reference["available_range"] = nullptr;
  if (inClip.reference == OtioTimeline::Reference::kExternal) reference["target_url"] = inClip.referenceText;
  if (inClip.reference == OtioTimeline::Reference::kGenerator) {
    reference["generator_kind"] = inClip.referenceText;
    reference["parameters"] = Json::object();
  }
  return reference;
}

// A transition returns early: it has two offsets in place of a source_range, and no effects,
// markers or media reference. Clips and gaps share the rest, with media_reference added for clips
// alone.
Json ItemJson(const OtioTimeline::Item& inItem, double inRate) {
  Json item = Json::object();
  switch (inItem.kind) {
    case OtioTimeline::ItemKind::kTransition:
      item["OTIO_SCHEMA"] = "Transition.1";
      item["metadata"] = inItem.metadata;
      item["name"] = inItem.name;
      item["in_offset"] = RationalTime(inItem.inOffset, inRate);
      item["out_offset"] = RationalTime(inItem.outOffset, inRate);
      item["transition_type"] = inItem.transitionType;
      return item;
    case OtioTimeline::ItemKind::kGap:
      item["OTIO_SCHEMA"] = "Gap.1";
      break;
    case OtioTimeline::ItemKind::kClip:
      item["OTIO_SCHEMA"] = "Clip.1";
      break;
  }
  item["metadata"] = inItem.metadata;
  item["name"] = inItem.name;
  item["source_range"] = TimeRange(inItem.sourceStart, inItem.duration, inRate);
  Json effects = Json::array();
  // Item holds a single speed, so the array gets one effect at most. A freeze goes out with a
  // scalar of 0.0 whatever timeScalar holds, which agrees with ReadItem, where a LinearTimeWarp.1
  // with a scalar of 0 is read as a freeze.
  if (inItem.speed != OtioTimeline::Speed::kNone) {
    const bool freeze = inItem.speed == OtioTimeline::Speed::kFreeze;
    Json effect = Json::object();
    effect["OTIO_SCHEMA"] = freeze ? "FreezeFrame.1" : "LinearTimeWarp.1";
    effect["metadata"] = Json::object();
    effect["name"] = "";
    effect["effect_name"] = freeze ? "FreezeFrame" : "LinearTimeWarp";
    effect["time_scalar"] = freeze ? 0.0 : inItem.timeScalar;
    effects.push_back(std::move(effect));
  }
  item["effects"] = std::move(effects);
  Json markers = Json::array();
  for (const OtioTimeline::Marker& marker : inItem.markers) markers.push_back(MarkerJson(marker, inRate));
  item["markers"] = std::move(markers);
  item["enabled"] = true;
  if (inItem.kind == OtioTimeline::ItemKind::kClip) item["media_reference"] = MediaReference(inItem);
  return item;
}

// Makes the shell shared by the stack and its tracks, with an empty children array for ToJson to
// fill. source_range is null because the model has no trimmed stack or track; on reading, Member
// takes that null as absent, so the refusal of trimmed ones is not triggered.
Json Composition(const char* inSchema, const std::string& inName) {
  Json composition = Json::object();
  composition["OTIO_SCHEMA"] = inSchema;
  composition["metadata"] = Json::object();
  composition["name"] = inName;
  composition["source_range"] = nullptr;
  composition["effects"] = Json::array();
  composition["markers"] = Json::array();
  composition["enabled"] = true;
  composition["children"] = Json::array();
  return composition;
}

// --------------------------------------------------------------------------
// Reading
// --------------------------------------------------------------------------

// Deeper JSON than any timeline needs is refused before it is parsed: the
// parser recurses once per level.
constexpr int kMaxDepth = 128;

// Being noreturn, it lets callers such as Number and Object dereference a pointer right after the
// check that ends here, with no else branch.
[[noreturn]] void Fail(const std::string& inPath, const std::string& inWhat) {
  throw ConversionError(inPath + ": " + inWhat);
}

// The byte offset of the first byte that is not part of well-formed UTF-8,
// or npos.
size_t FindBadUtf8(std::string_view inText) {
  // Read as unsigned because plain char may be signed; bytes above 0x7F would then be negative and
  // pass the ASCII test below.
  const auto* bytes = reinterpret_cast<const unsigned char*>(inText.data());
  const size_t size = inText.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte fixes the length, the first payload bits and the smallest code point that this
    // length may encode. E2 82 AC gives length 3 and cp 0x2, which grows to 0x82 and then 0x20AC;
    // that is not below 0x800, so it is accepted.
    size_t length;
    uint32_t min;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = c & 0x07;
    } else {
      // A continuation byte with no lead (80 to BF) and a lead of F8 or above both end here.
      return i;
    }
    // Must come before the loop, which reads up to length - 1 bytes past i. A sequence cut off by
    // the end of the text is reported at its lead byte.
    if (size - i < length) return i;
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    // Refuses overlong forms, values beyond Unicode's last code point and the UTF-16 surrogates.
    // C0 AF, for example, decodes to 0x2F, which is below the two-byte minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += length;
  }
  return std::string_view::npos;
}

// One pass with a counter for open brackets, leaving out those inside strings. It does not judge
// whether the text is well formed: a surplus closing bracket just takes the depth below zero, and
// the parser reports it afterwards.
void CheckDepth(std::string_view inText) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < inText.size(); ++i) {
    const char c = inText[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that an escaped quote does not end the string and
        // an escaped backslash does not escape what follows it.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Level 128 is accepted and level 129 refused. The message spells the number out, so a
      // change to kMaxDepth needs a change to the text as well.
      if (++depth > kMaxDepth) throw ConversionError("not a timeline: JSON nested deeper than 128 levels");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

// Turns parsed JSON into the model's tracks, items and markers. The static helpers look at shape
// alone, so they also work before the rate is known, as FindRate needs. Reading a time takes an
// instance, because Frames converts to mRate.
class JsonReader {
 public:
  explicit JsonReader(double inRate) : mRate(inRate) {}

  // Gives an empty string for a value that is not an object and for a schema that is missing or
  // not a string. A match with a schema name therefore also proves that the value is an object.
  static std::string Schema(const Json& inValue) {
    if (!inValue.is_object()) return "";
    auto it = inValue.find("OTIO_SCHEMA");
    return it != inValue.end() && it->is_string() ? it->get<std::string>() : "";
  }

  // An explicit null counts as a missing key, which is how the nulls written by ToJson read back
  // as absent. The pointer refers into inObject and must not outlive it.
  static const Json* Member(const Json& inObject, const char* inKey) {
    auto it = inObject.find(inKey);
    return it == inObject.end() || it->is_null() ? nullptr : &*it;
  }

  // Absent text reads as empty, while a value of another type fails. Metadata follows the same
  // pattern; Number and Object insist that the key is present.
  static std::string Text(const Json& inObject, const char* inKey, const std::string& inPath) {
    const Json* value = Member(inObject, inKey);
    if (value == nullptr) return "";
    if (!value->is_string()) Fail(inPath + "." + inKey, "expected a string");
    return value->get<std::string>();
  }

  static Json Metadata(const Json& inObject, const std::string& inPath) {
    const Json* value = Member(inObject, "metadata");
    if (value == nullptr) return Json::object();
    if (!value->is_object()) Fail(inPath + ".metadata", "expected an object");
    return *value;
  }

  static double Number(const Json& inObject, const char* inKey, const std::string& inPath) {
    const Json* value = Member(inObject, inKey);
    if (value == nullptr || !value->is_number()) Fail(inPath + "." + inKey, "expected a number");
    const double number = value->get<double>();
    if (!std::isfinite(number)) Fail(inPath + "." + inKey, "expected a finite number");
    return number;
  }

  static const Json& Object(const Json& inObject, const char* inKey, const std::string& inPath) {
    const Json* value = Member(inObject, inKey);
    if (value == nullptr || !value->is_object()) Fail(inPath + "." + inKey, "expected an object");
    return *value;
  }

  // Returns nullptr for an absent list, which the callers here treat like an empty one.
  static const Json* Array(const Json& inObject, const char* inKey, const std::string& inPath) {
    const Json* value = Member(inObject, inKey);
    if (value != nullptr && !value->is_array()) Fail(inPath + "." + inKey, "expected an array");
    return value;
  }

  // A RationalTime.1 as whole frames at the timeline's rate.
  int64_t Frames(const Json& inTime, const std::string& inPath) const {
    if (Schema(inTime) != "RationalTime.1") Fail(inPath, "expected a RationalTime.1");
    const double rate = Number(inTime, "rate", inPath);
    const double value = Number(inTime, "value", inPath);
    if (!(rate > 0.0)) Fail(inPath + ".rate", "the rate must be above 0");
    // Equal rates skip the arithmetic, so no rounding enters. Otherwise, with mRate at 30, a value
    // of 48 at 24 becomes 60, while a value of 1 at 24 becomes 1.25 and is refused below.
    const double frames = rate == mRate ? value : value * mRate / rate;
    const double whole = std::round(frames);
    // The tolerance of 1e-6 absorbs floating-point error from the conversion. The 1e12 bound keeps
    // the cast to int64_t in range and also stops a conversion that overflowed to infinity, where
    // the first test compares a NaN and is false.
    if (std::fabs(frames - whole) > 1e-6 || std::fabs(whole) > 1e12) {
      Fail(inPath, "not a whole number of frames at " + Json(mRate).dump() + " frames per second");
    }
    return static_cast<int64_t>(whole);
  }

  void Range(const Json& inRange, const std::string& inPath, int64_t& outStart, int64_t& outDuration) const {
    if (Schema(inRange) != "TimeRange.1") Fail(inPath, "expected a TimeRange.1");
    outStart = Frames(Object(inRange, "start_time", inPath), inPath + ".start_time");
    outDuration = Frames(Object(inRange, "duration", inPath), inPath + ".duration");
    // A duration of zero passes, and the start may be negative.
    if (outDuration < 0) Fail(inPath + ".duration", "a duration cannot be negative");
  }

  // An absent, null or empty list passes. The empty case matters because ItemJson and Composition
  // write empty arrays for both keys.
  void NoMarkersOrEffects(const Json& inObject, const std::string& inPath, const char* inWhat) const {
    for (const char* key : {"markers", "effects"}) {
      const Json* list = Array(inObject, key, inPath);
      if (list != nullptr && !list->empty()) {
        Fail(inPath + "." + key, std::string(key) + " on " + inWhat + " cannot be written to an EDL");
      }
    }
  }

  // Both schemas are read by the same keys, and the version is not kept: MarkerJson writes
  // Marker.2 for either.
  OtioTimeline::Marker ReadMarker(const Json& inMarker, const std::string& inPath) const {
    const std::string schema = Schema(inMarker);
    if (schema != "Marker.1" && schema != "Marker.2") Fail(inPath, "expected a Marker");
    OtioTimeline::Marker marker;
    marker.name = Text(inMarker, "name", inPath);
    marker.color = Text(inMarker, "color", inPath);
    marker.metadata = Metadata(inMarker, inPath);
    Range(Object(inMarker, "marked_range", inPath), inPath + ".marked_range", marker.start, marker.duration);
    return marker;
  }

  void ReadReference(const Json& inClip, const std::string& inPath, OtioTimeline::Item& ioClip) const {
    // Clip.2 keeps its references by key; Clip.1 has one.
    const Json* reference = Member(inClip, "media_reference");
    std::string path = inPath + ".media_reference";
    // A media_references object wins over media_reference even when the active key is not in it;
    // the clip then keeps its default of kMissing. An empty or absent key stands for
    // DEFAULT_MEDIA. path changes along with the choice, so an error names the place that was
    // read.
    if (const Json* references = Member(inClip, "media_references"); references != nullptr && references->is_object()) {
      const std::string key = Text(inClip, "active_media_reference_key", inPath);
      auto it = references->find(key.empty() ? "DEFAULT_MEDIA" : key);
      reference = it != references->end() ? &*it : nullptr;
      path = inPath + ".media_references";
    }
    if (reference == nullptr || reference->is_null()) return;
    if (!reference->is_object()) Fail(path, "expected a media reference");
    const std::string schema = Schema(*reference);
    if (schema == "ExternalReference.1") {
      ioClip.reference = OtioTimeline::Reference::kExternal;
      ioClip.referenceText = Text(*reference, "target_url", path);
    } else if (schema == "GeneratorReference.1") {
      ioClip.reference = OtioTimeline::Reference::kGenerator;
      ioClip.referenceText = Text(*reference, "generator_kind", path);
    }
    // Any other reference (missing, image sequence...) names no media an
    // EDL line can carry.
  }

  OtioTimeline::Item ReadItem(const Json& inItem, const std::string& inPath) const {
    const std::string schema = Schema(inItem);
    OtioTimeline::Item item;
    if (schema == "Transition.1") {
      item.kind = OtioTimeline::ItemKind::kTransition;
      item.name = Text(inItem, "name", inPath);
      item.metadata = Metadata(inItem, inPath);
      item.transitionType = Text(inItem, "transition_type", inPath);
      item.inOffset = Frames(Object(inItem, "in_offset", inPath), inPath + ".in_offset");
      item.outOffset = Frames(Object(inItem, "out_offset", inPath), inPath + ".out_offset");
      if (item.inOffset < 0 || item.outOffset < 0) Fail(inPath, "a transition's offsets cannot be negative");
      return item;
    }
    // Tested ahead of the general refusal below, so that nesting gets a message of its own.
    if (schema == "Stack.1" || schema == "Track.1") Fail(inPath, "a nested " + schema + " cannot be written to an EDL");
    const bool clip = schema == "Clip.1" || schema == "Clip.2";
    if (!clip && schema != "Gap.1") {
      Fail(inPath, schema.empty() ? "expected an OpenTimelineIO item" : "a " + schema + " cannot be written to an EDL");
    }
    item.kind = clip ? OtioTimeline::ItemKind::kClip : OtioTimeline::ItemKind::kGap;
    item.name = Text(inItem, "name", inPath);
    item.metadata = Metadata(inItem, inPath);
    if (clip) ReadReference(inItem, inPath, item);
    // source_range takes precedence. A gap has no media to fall back on, so without a source_range
    // it fails in the last branch, as does a clip whose media_reference has no available_range.
    if (const Json* range = Member(inItem, "source_range"); range != nullptr) {
      Range(*range, inPath + ".source_range", item.sourceStart, item.duration);
    } else if (const Json* reference = clip ? Member(inItem, "media_reference") : nullptr;
               reference != nullptr && reference->is_object() && Member(*reference, "available_range") != nullptr) {
      // A clip without a source range plays all of its media.
      Range(*Member(*reference, "available_range"), inPath + ".media_reference.available_range", item.sourceStart,
            item.duration);
    } else {
      Fail(inPath + ".source_range", "expected a TimeRange.1");
    }
    if (!clip) {
      NoMarkersOrEffects(inItem, inPath, "a gap");
      return item;
    }
    if (const Json* effects = Array(inItem, "effects", inPath); effects != nullptr) {
      for (size_t i = 0; i < effects->size(); ++i) {
        const std::string path = inPath + ".effects[" + std::to_string(i) + "]";
        const std::string effect = Schema((*effects)[i]);
        // Runs before the schema is compared. The first effect has either set the speed or failed,
        // so a second effect of any kind is refused here.
        if (item.speed != OtioTimeline::Speed::kNone) Fail(path, "an EDL event holds one speed effect");
        if (effect == "FreezeFrame.1") {
          item.speed = OtioTimeline::Speed::kFreeze;
          item.timeScalar = 0.0;
        } else if (effect == "LinearTimeWarp.1") {
          item.timeScalar = Number((*effects)[i], "time_scalar", path);
          // A scalar of 0 stays on one frame, so it is stored as a freeze and goes out again as
          // FreezeFrame.1.
          item.speed = item.timeScalar == 0.0 ? OtioTimeline::Speed::kFreeze : OtioTimeline::Speed::kLinear;
        } else {
          Fail(path, (effect.empty() ? std::string("this effect") : "a " + effect) + " cannot be written to an EDL");
        }
      }
    }
    if (const Json* markers = Array(inItem, "markers", inPath); markers != nullptr) {
      for (size_t i = 0; i < markers->size(); ++i) {
        item.markers.push_back(ReadMarker((*markers)[i], inPath + ".markers[" + std::to_string(i) + "]"));
      }
    }
    return item;
  }

  OtioTimeline::Track ReadTrack(const Json& inTrack, const std::string& inPath) const {
    const std::string schema = Schema(inTrack);
    if (schema == "Stack.1") Fail(inPath, "a nested stack cannot be written to an EDL");
    if (schema != "Track.1") Fail(inPath, schema.empty() ? "expected a Track.1" : "a " + schema + " is not a track");
    OtioTimeline::Track track;
    track.name = Text(inTrack, "name", inPath);
    const std::string kind = Text(inTrack, "kind", inPath);
    if (kind != "Video" && kind != "Audio") Fail(inPath + ".kind", "expected \"Video\" or \"Audio\"");
    track.audio = kind == "Audio";
    // Track has no field for a trim, so reading on would lose it and change what plays. A null
    // source_range passes.
    if (Member(inTrack, "source_range") != nullptr) {
      Fail(inPath + ".source_range", "a trimmed track cannot be written to an EDL");
    }
    NoMarkersOrEffects(inTrack, inPath, "a track");
    if (const Json* children = Array(inTrack, "children", inPath); children != nullptr) {
      track.items.reserve(children->size());
      for (size_t i = 0; i < children->size(); ++i) {
        // The index extends the path at each level: the third item of the first track is
        // $.tracks.children[0].children[2].
        track.items.push_back(ReadItem((*children)[i], inPath + ".children[" + std::to_string(i) + "]"));
      }
    }
    return track;
  }

 private:
  double mRate;
};

// The rate the frames are counted at: the EDL rate the timeline was opened
// at, else the rate of its first time.
double FindRate(const Json& inRoot, double inFallback) {
  // Runs when nothing beyond the root's schema has been checked, so each step tests types itself
  // and passes over what does not fit instead of throwing. An edl_rate outside the range is
  // ignored and the search goes on. The upper bound of 1000 is also the highest rate Timecode
  // accepts.
  if (const Json* metadata = JsonReader::Member(inRoot, "metadata"); metadata != nullptr && metadata->is_object()) {
    if (const Json* cmx = JsonReader::Member(*metadata, "cmx_3600"); cmx != nullptr && cmx->is_object()) {
      if (const Json* rate = JsonReader::Member(*cmx, "edl_rate"); rate != nullptr && rate->is_number()) {
        const double value = rate->get<double>();
        if (value > 0.0 && value <= 1000.0) return value;
      }
    }
  }
  // Returns 0.0 for no usable rate, which is why the callers test for a result above 0.
  auto rateOf = [](const Json* inTime) -> double {
    if (inTime == nullptr || !inTime->is_object()) return 0.0;
    const Json* rate = JsonReader::Member(*inTime, "rate");
    return rate != nullptr && rate->is_number() && rate->get<double>() > 0.0 && rate->get<double>() <= 1000.0
               ? rate->get<double>()
               : 0.0;
  };
  const Json* tracks = JsonReader::Member(inRoot, "tracks");
  const Json* children = tracks != nullptr && tracks->is_object() ? JsonReader::Member(*tracks, "children") : nullptr;
  if (children != nullptr && children->is_array()) {
    for (const Json& track : *children) {
      const Json* items = track.is_object() ? JsonReader::Member(track, "children") : nullptr;
      if (items == nullptr || !items->is_array()) continue;
      for (const Json& item : *items) {
        const Json* range = item.is_object() ? JsonReader::Member(item, "source_range") : nullptr;
        if (range != nullptr && range->is_object()) {
          // The first item in track order with a usable duration rate decides for the whole
          // timeline. If it says 25, a later value of 4 at 50 reads as 2 frames, while a value of
          // 3 at 50 falls on 1.5 and is refused by Frames.
          if (double rate = rateOf(JsonReader::Member(*range, "duration")); rate > 0.0) return rate;
        }
      }
    }
  }
  if (double rate = rateOf(JsonReader::Member(inRoot, "global_start_time")); rate > 0.0) return rate;
  return inFallback;
}

}  // namespace

std::string OtioTimeline::ToJson() const {
  Json stack = Composition("Stack.1", "tracks");
  Json& stackChildren = stack["children"];
  for (const Track& track : tracks) {
    Json trackJson = Composition("Track.1", track.name);
    // This reference is finished with before "kind" is added below. ordered_json keeps its members
    // in a vector, so a new key can move them and leave earlier references dangling.
    Json& children = trackJson["children"];
    for (const Item& item : track.items) children.push_back(ItemJson(item, rate));
    trackJson["kind"] = track.audio ? "Audio" : "Video";
    stackChildren.push_back(std::move(trackJson));
  }
  Json timeline = Json::object();
  timeline["OTIO_SCHEMA"] = "Timeline.1";
  timeline["metadata"] = metadata;
  timeline["name"] = name;
  // An empty globalStart is written as null and reads back as empty, which keeps it distinct from
  // a start at frame 0.
  timeline["global_start_time"] = globalStart ? RationalTime(*globalStart, rate) : Json(nullptr);
  timeline["tracks"] = std::move(stack);
  // dump throws the library's own exception, not a ConversionError, for a string that is not valid
  // UTF-8, so names and metadata set by code must be UTF-8.
  return timeline.dump(4) + "\n";
}

OtioTimeline OtioTimeline::FromJson(std::string_view inText, double inRate) {
  if (inText.empty()) throw ConversionError("not a timeline: the project is empty (0 bytes)");
  if (size_t bad = FindBadUtf8(inText); bad != std::string_view::npos) {
    throw ConversionError("not a timeline: byte " + std::to_string(bad) + " is not valid UTF-8");
  }
  // Has to come before the parse, so that text nested too deeply is refused before a tree is built
  // from it.
  CheckDepth(inText);
  Json root;
  try {
    root = Json::parse(inText.begin(), inText.end());
  } catch (const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ...",
    // or out_of_range.406 for a number beyond a double.
    std::string what = e.what();
    // rfind at position 0 is a test for a prefix. Just the library's bracketed tag is cut off; a
    // message in another form is passed on whole.
    if (size_t end = what.find("] "); what.rfind("[json.exception", 0) == 0 && end != std::string::npos) {
      what.erase(0, end + 2);
    }
    throw ConversionError("not OpenTimelineIO JSON: " + what);
  }
  const std::string schema = JsonReader::Schema(root);
  if (schema == "SerializableCollection.1") throw ConversionError("$: a collection of timelines cannot be one EDL");
  if (schema != "Timeline.1") {
    throw ConversionError(root.is_object() && !schema.empty()
                              ? "$.OTIO_SCHEMA: a " + schema + " is not a timeline (expected Timeline.1)"
                              : "$: not an OpenTimelineIO timeline (expected an object with OTIO_SCHEMA Timeline.1)");
  }
  OtioTimeline timeline;
  // The rate must be settled before the reader is built: the constructor copies it, and a later
  // change to timeline.rate would not reach the reader.
  timeline.rate = FindRate(root, inRate);
  JsonReader reader(timeline.rate);
  timeline.name = JsonReader::Text(root, "name", "$");
  timeline.metadata = JsonReader::Metadata(root, "$");
  if (const Json* start = JsonReader::Member(root, "global_start_time"); start != nullptr) {
    timeline.globalStart = reader.Frames(*start, "$.global_start_time");
  }
  const Json& stack = JsonReader::Object(root, "tracks", "$");
  if (JsonReader::Schema(stack) != "Stack.1") Fail("$.tracks", "expected a Stack.1");
  if (JsonReader::Member(stack, "source_range") != nullptr) {
    Fail("$.tracks.source_range", "a trimmed stack cannot be written to an EDL");
  }
  reader.NoMarkersOrEffects(stack, "$.tracks", "the stack");
  // With children absent or empty, the result is a timeline without tracks, not an error.
  if (const Json* children = JsonReader::Array(stack, "children", "$.tracks"); children != nullptr) {
    for (size_t i = 0; i < children->size(); ++i) {
      timeline.tracks.push_back(reader.ReadTrack((*children)[i], "$.tracks.children[" + std::to_string(i) + "]"));
    }
  }
  return timeline;
}

}  // namespace cmx3600
