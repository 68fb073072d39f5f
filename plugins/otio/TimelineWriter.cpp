/*
 * Turns the timeline model into OpenTimelineIO JSON by pushing keys and values straight into a
 * JsonStream, so the order of the calls is the order of the text. The public Write chooses between
 * a lone timeline and a collection, and gives each timeline its own Writer. Inside it, Timeline
 * writes the outer objects, while Track and Item call one another to follow nested stacks. Shared
 * helpers write times, effects, markers and metadata. Begin and End calls must stay paired across
 * methods, because Head opens an object that its caller closes.
 */
#include "TimelineWriter.h"

#include "ConversionError.h"

namespace otio {

namespace {

// Bound to one stream and one rate. It holds only a reference to the stream, which must outlive
// it.
class Writer {
 public:
  Writer(JsonStream& ioStream, Rate inRate) : mOut(ioStream), mRate(inRate) {}

  // The count is written as it stands, so inFrames must already be counted at inRate: 48 frames at
  // 24 go out as value 48, rate 24, which is two seconds.
  void Time(int64_t inFrames, Rate inRate) {
    mOut.BeginObject();
    mOut.Key("OTIO_SCHEMA");
    mOut.String("RationalTime.1");
    mOut.Key("rate");
    mOut.Number(inRate.Value());
    mOut.Key("value");
    mOut.Number(static_cast<double>(inFrames));
    mOut.EndObject();
  }

  // The parameters run start first but the keys run duration first. Both are int64_t, so swapped
  // arguments would compile unnoticed.
  void Range(int64_t inStart, int64_t inDuration, Rate inRate) {
    mOut.BeginObject();
    mOut.Key("OTIO_SCHEMA");
    mOut.String("TimeRange.1");
    mOut.Key("duration");
    Time(inDuration, inRate);
    mOut.Key("start_time");
    Time(inStart, inRate);
    mOut.EndObject();
  }

  // Metadata: an object as it is; null (or anything else) as {}.
  void Object(const Json& inValue) {
    if (inValue.is_object()) {
      mOut.Value(inValue);
    } else {
      mOut.BeginObject();
      mOut.EndObject();
    }
  }

  // Leaves the object open so that the caller can add the keys of its schema; each caller ends it
  // with its own EndObject.
  void Head(const char* inSchema, const Json& inMetadata, const std::string& inName) {
    mOut.BeginObject();
    mOut.Key("OTIO_SCHEMA");
    mOut.String(inSchema);
    mOut.Key("metadata");
    Object(inMetadata);
    mOut.Key("name");
    mOut.String(inName);
  }

  void Markers(const std::vector<Marker>& inMarkers) {
    mOut.Key("markers");
    mOut.BeginArray();
    for (const Marker& marker : inMarkers) {
      Head("Marker.2", marker.metadata, marker.name);
      mOut.Key("color");
      mOut.String(marker.color);
      mOut.Key("marked_range");
      Range(marker.start, marker.duration, mRate);
      mOut.Key("comment");
      mOut.String(marker.comment);
      mOut.EndObject();
    }
    mOut.EndArray();
  }

  void Effects(const std::vector<Effect>& inEffects) {
    mOut.Key("effects");
    mOut.BeginArray();
    for (const Effect& effect : inEffects) {
      // An effect of this kind is kept as JSON and goes out whole. Head has opened nothing for it,
      // so the loop must skip the EndObject below.
      if (effect.kind == Effect::Kind::kOther) {
        mOut.Value(effect.other);
        continue;
      }
      const bool freeze = effect.kind == Effect::Kind::kFreezeFrame;
      Head(freeze ? "FreezeFrame.1" : "LinearTimeWarp.1", effect.metadata, effect.name);
      mOut.Key("effect_name");
      // An empty name falls back to the schema's name without its version, so the key never holds
      // an empty string.
      mOut.String(effect.effectName.empty() ? (freeze ? "FreezeFrame" : "LinearTimeWarp") : effect.effectName);
      mOut.Key("time_scalar");
      // A freeze frame is written as 0 whatever its timeScalar holds.
      mOut.Number(freeze ? 0.0 : effect.timeScalar);
      mOut.EndObject();
    }
    mOut.EndArray();
  }

  void Reference(const MediaReference& inReference) {
    // Any kind but external and generator becomes a missing reference, which gets no keys beyond
    // the available range.
    const char* schema = inReference.kind == MediaReference::Kind::kExternal    ? "ExternalReference.1"
                         : inReference.kind == MediaReference::Kind::kGenerator ? "GeneratorReference.1"
                                                                                : "MissingReference.1";
    Head(schema, inReference.metadata, inReference.name);
    mOut.Key("available_range");
    if (inReference.availableRange) {
      // These frames are counted at the media's rate, not mRate. With 100 frames of 25 fps media
      // in a 24 fps timeline, mRate would turn 4 seconds into about 4.17.
      Range(inReference.availableRange->start, inReference.availableRange->duration, inReference.availableRate);
    } else {
      mOut.Null();
    }
    if (inReference.kind == MediaReference::Kind::kExternal) {
      mOut.Key("target_url");
      mOut.String(inReference.targetUrl);
    } else if (inReference.kind == MediaReference::Kind::kGenerator) {
      mOut.Key("generator_kind");
      mOut.String(inReference.generatorKind);
      mOut.Key("parameters");
      Object(inReference.parameters);
    }
    mOut.EndObject();
  }

  // The type needs its otio:: prefix because Item alone names this method inside the class; Track
  // and Timeline are the same.
  void Item(const otio::Item& inItem) {
    // Transitions and stacks are finished inside the switch; gaps and clips share the code after
    // it. A new kind without a case here would also land there and be written as a Gap.1.
    switch (inItem.kind) {
      case otio::Item::Kind::kTransition:
        Head("Transition.1", inItem.metadata, inItem.name);
        mOut.Key("in_offset");
        Time(inItem.inOffset, mRate);
        mOut.Key("out_offset");
        Time(inItem.outOffset, mRate);
        mOut.Key("transition_type");
        mOut.String(inItem.transitionType);
        mOut.EndObject();
        return;
      case otio::Item::Kind::kStack:
        Head("Stack.1", inItem.metadata, inItem.name);
        mOut.Key("source_range");
        // For a stack, sourceStart and duration count only when this flag is set. Gaps and clips
        // write their range without asking.
        if (inItem.hasSourceRange) {
          Range(inItem.sourceStart, inItem.duration, mRate);
        } else {
          mOut.Null();
        }
        Effects(inItem.effects);
        Markers(inItem.markers);
        mOut.Key("enabled");
        mOut.Bool(inItem.enabled);
        mOut.Key("children");
        mOut.BeginArray();
        // Recursion: a track in the stack may hold further stacks, so the call depth follows the
        // nesting of the model.
        for (const otio::Track& track : inItem.children) Track(track);
        mOut.EndArray();
        mOut.EndObject();
        return;
      case otio::Item::Kind::kGap:
      case otio::Item::Kind::kClip:
        break;
    }
    const bool clip = inItem.kind == otio::Item::Kind::kClip;
    Head(clip ? "Clip.1" : "Gap.1", inItem.metadata, inItem.name);
    mOut.Key("source_range");
    Range(inItem.sourceStart, inItem.duration, mRate);
    Effects(inItem.effects);
    Markers(inItem.markers);
    mOut.Key("enabled");
    mOut.Bool(inItem.enabled);
    if (clip) {
      mOut.Key("media_reference");
      Reference(inItem.reference);
    }
    mOut.EndObject();
  }

  void Track(const otio::Track& inTrack) {
    Head("Track.1", inTrack.metadata, inTrack.name);
    mOut.Key("source_range");
    if (inTrack.sourceRange) {
      Range(inTrack.sourceRange->start, inTrack.sourceRange->duration, mRate);
    } else {
      mOut.Null();
    }
    Effects(inTrack.effects);
    Markers(inTrack.markers);
    mOut.Key("enabled");
    mOut.Bool(inTrack.enabled);
    mOut.Key("children");
    mOut.BeginArray();
    // Transitions share this list with clips and gaps, so their place between neighbours is kept
    // by the order alone.
    for (const otio::Item& item : inTrack.items) Item(item);
    mOut.EndArray();
    mOut.Key("kind");
    mOut.String(inTrack.audio ? "Audio" : "Video");
    mOut.EndObject();
  }

  void Timeline(const otio::Timeline& inTimeline) {
    Head("Timeline.1", inTimeline.metadata, inTimeline.name);
    mOut.Key("global_start_time");
    if (inTimeline.globalStart) {
      Time(*inTimeline.globalStart, mRate);
    } else {
      mOut.Null();
    }
    mOut.Key("tracks");
    // The value of "tracks" is itself an object, a stack built from the timeline's stack fields.
    // From here two objects are open.
    Head("Stack.1", inTimeline.stackMetadata, inTimeline.stackName);
    mOut.Key("source_range");
    if (inTimeline.stackRange) {
      Range(inTimeline.stackRange->start, inTimeline.stackRange->duration, mRate);
    } else {
      mOut.Null();
    }
    Effects(inTimeline.stackEffects);
    Markers(inTimeline.stackMarkers);
    mOut.Key("enabled");
    // A constant: no field of the timeline is consulted for it.
    mOut.Bool(true);
    mOut.Key("children");
    mOut.BeginArray();
    for (const otio::Track& track : inTimeline.tracks) Track(track);
    mOut.EndArray();
    // Closes the stack, then the timeline, in the reverse order of the two Head calls.
    mOut.EndObject();
    mOut.EndObject();
  }

 private:
  JsonStream& mOut;
  Rate mRate;
};

}  // namespace

void TimelineWriter::Write(const Timeline& inTimeline, JsonStream& ioStream) {
  Writer(ioStream, inTimeline.rate).Timeline(inTimeline);
}

void TimelineWriter::Write(const Document& inDocument, JsonStream& ioStream) {
  if (!inDocument.collection) {
    // Checked before anything is written, so a document with no timeline or with several is
    // refused with the stream untouched.
    if (inDocument.timelines.size() != 1)
      throw ConversionError("$: a document that is no collection holds one timeline");
    Write(inDocument.timelines.front(), ioStream);
    return;
  }
  ioStream.BeginObject();
  ioStream.Key("OTIO_SCHEMA");
  ioStream.String("SerializableCollection.1");
  ioStream.Key("metadata");
  // The same rule as Writer::Object, repeated here because a collection has no rate to build a
  // Writer with.
  if (inDocument.metadata.is_object()) {
    ioStream.Value(inDocument.metadata);
  } else {
    ioStream.BeginObject();
    ioStream.EndObject();
  }
  ioStream.Key("name");
  ioStream.String(inDocument.name);
  ioStream.Key("children");
  ioStream.BeginArray();
  // Calls the timeline overload, so each child is written at its own rate. A collection without
  // timelines gives an empty array.
  for (const Timeline& timeline : inDocument.timelines) Write(timeline, ioStream);
  ioStream.EndArray();
  ioStream.EndObject();
}

std::string TimelineWriter::ToJson(const Document& inDocument) {
  std::string text;
  // The sink keeps a reference to text, so text is declared first and outlives the stream.
  JsonStream stream([&text](const char* inBytes, size_t inSize) { text.append(inBytes, inSize); });
  Write(inDocument, stream);
  stream.Finish();
  return text;
}

std::string TimelineWriter::ToJson(const Timeline& inTimeline) {
  std::string text;
  JsonStream stream([&text](const char* inBytes, size_t inSize) { text.append(inBytes, inSize); });
  Write(inTimeline, stream);
  stream.Finish();
  return text;
}

}  // namespace otio
