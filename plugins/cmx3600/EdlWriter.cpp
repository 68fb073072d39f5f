#include "EdlWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "Timecode.h"

namespace cmx3600 {

namespace {

using otio::Json;
using Item = otio::Item;
using ItemKind = otio::Item::Kind;
using RefKind = otio::MediaReference::Kind;

[[noreturn]] void Fail(const std::string& inPath, const std::string& inWhat) {
  throw ConversionError(inPath + ": " + inWhat);
}

std::string TrackPath(size_t inTrack) { return "$.tracks.children[" + std::to_string(inTrack) + "]"; }
std::string ItemPath(size_t inTrack, size_t inItem) {
  return TrackPath(inTrack) + ".children[" + std::to_string(inItem) + "]";
}

// Text for one line of the list: line breaks and other control characters
// would end the line or corrupt it, so they become spaces; and spaces at
// either end go, as a reader drops them.
std::string OneLine(const std::string& inText) {
  std::string text = inText;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The shortest decimal text that reads back as the same number, always
// with a decimal point (other readers expect one in colour values), and
// never an exponent. Made without the C locale, which a host may have set to
// a decimal comma.
std::string Decimal(double inValue) {
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, inValue, std::chars_format::fixed);
  std::string out = result.ec == std::errc() ? std::string(text, result.ptr) : std::string("0");
  if (out.find_first_of(".n") == std::string::npos) out += ".0";
  return out;
}

// A number with one decimal, its whole part padded with zeros to make the
// text inWidth characters long, as printf's "%0*.1f" would in the C
// locale: "048.0", "-02.5".
std::string PaddedDecimal(double inValue, size_t inWidth) {
  char text[400];
  const bool negative = inValue < 0;
  const auto result =
      std::to_chars(text, text + sizeof text, negative ? -inValue : inValue, std::chars_format::fixed, 1);
  std::string digits = result.ec == std::errc() ? std::string(text, result.ptr) : std::string("0.0");
  const size_t width = inWidth - (negative ? 1 : 0);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return (negative ? "-" : "") + digits;
}

const Json* CmxMetadata(const Json& inMetadata) {
  auto it = inMetadata.find("cmx_3600");
  return it != inMetadata.end() && it->is_object() ? &*it : nullptr;
}

std::string MetadataText(const Json* inCmx, const char* inKey) {
  if (inCmx == nullptr) return "";
  auto it = inCmx->find(inKey);
  return it != inCmx->end() && it->is_string() ? it->get<std::string>() : "";
}

// The clip's speed effect (CheckTimeline leaves at most one), or null.
const otio::Effect* SpeedOf(const Item& inClip) { return inClip.effects.empty() ? nullptr : &inClip.effects.front(); }

void NoMarkersOrEffects(const std::vector<otio::Marker>& inMarkers, const std::vector<otio::Effect>& inEffects,
                        const std::string& inPath, const char* inWhat) {
  if (!inMarkers.empty())
    Fail(inPath + ".markers", std::string("markers on ") + inWhat + " cannot be written to an EDL");
  if (!inEffects.empty())
    Fail(inPath + ".effects", std::string("effects on ") + inWhat + " cannot be written to an EDL");
}

// What the model holds and a list cannot: nested stacks, trimmed tracks or
// stacks, markers or effects anywhere but on a clip, effects other than one
// speed change.
void CheckTimeline(const otio::Timeline& inTimeline) {
  if (inTimeline.stackRange) Fail("$.tracks.source_range", "a trimmed stack cannot be written to an EDL");
  NoMarkersOrEffects(inTimeline.stackMarkers, inTimeline.stackEffects, "$.tracks", "the stack");
  for (size_t t = 0; t < inTimeline.tracks.size(); ++t) {
    const otio::Track& track = inTimeline.tracks[t];
    const std::string trackPath = "$.tracks.children[" + std::to_string(t) + "]";
    if (track.sourceRange) Fail(trackPath + ".source_range", "a trimmed track cannot be written to an EDL");
    NoMarkersOrEffects(track.markers, track.effects, trackPath, "a track");
    for (size_t i = 0; i < track.items.size(); ++i) {
      const Item& item = track.items[i];
      const std::string path = trackPath + ".children[" + std::to_string(i) + "]";
      if (item.kind == ItemKind::kStack) Fail(path, "a nested Stack.1 cannot be written to an EDL");
      if (item.kind == ItemKind::kGap) NoMarkersOrEffects(item.markers, item.effects, path, "a gap");
      if (item.kind != ItemKind::kClip) continue;
      for (size_t e = 0; e < item.effects.size(); ++e) {
        const std::string effectPath = path + ".effects[" + std::to_string(e) + "]";
        if (e > 0) Fail(effectPath, "an EDL event holds one speed effect");
        if (item.effects[e].kind == otio::Effect::Kind::kOther) {
          const std::string& schema = item.effects[e].name;
          Fail(effectPath,
               (schema.empty() ? std::string("this effect") : "a " + schema) + " cannot be written to an EDL");
        }
      }
    }
  }
}

// One event of the list as it will be written.
struct Event {
  size_t track = 0;      // the first track it is on, for the order
  std::string channels;  // V, A, A2, B, AA...
  int64_t recordIn = 0, recordOut = 0, sourceIn = 0, sourceOut = 0;
  std::string reel;
  const Item* clip = nullptr;
  std::string path;
  // A transition into this clip.
  const Item* transition = nullptr;
  std::string transitionPath;
  std::string fromReel;
  int64_t fromSource = 0;
  const Item* fromClip = nullptr;
  // Clips on other tracks that this event also covers.
  std::string signature;
};

class ListWriter {
  static constexpr size_t kNone = static_cast<size_t>(-1);

 public:
  explicit ListWriter(const otio::Timeline& inTimeline) : mTimeline(inTimeline), mTimecode(MakeTimecode(inTimeline)) {
    CheckTimeline(inTimeline);
  }

  std::string Write() {
    AssignChannels();
    const int64_t start = mTimeline.globalStart.value_or(0);
    for (size_t t = 0; t < mTimeline.tracks.size(); ++t) CollectTrack(t, start);
    // Record order; at one record in, empty events first, so an event that
    // several tracks share never comes before an empty one on one of them.
    std::stable_sort(mEvents.begin(), mEvents.end(), [](const Event& a, const Event& b) {
      if (a.recordIn != b.recordIn) return a.recordIn < b.recordIn;
      if (a.recordOut != b.recordOut) return a.recordOut < b.recordOut;
      return a.track < b.track;
    });
    MergeChannels();

    std::string out;
    out.reserve(mEvents.size() * 160 + 64);
    // A list always starts with its title, even an empty one.
    out += "TITLE: " + OneLine(mTimeline.name) + "\n";
    const Json* cmx = CmxMetadata(mTimeline.metadata);
    if (!MetadataText(cmx, "fcm").empty()) out += mTimecode.DropFrame() ? "FCM: DROP FRAME\n" : "FCM: NON-DROP FRAME\n";
    if (cmx != nullptr) {
      if (auto it = cmx->find("comments"); it != cmx->end() && it->is_array()) {
        for (const Json& comment : *it) {
          if (comment.is_string()) AddComment(comment.get<std::string>(), out);
        }
      }
    }
    size_t number = 0;
    for (const Event& event : mEvents) {
      WriteEvent(event, ++number, out);
      mNumbers[event.clip] = NumberText(number);
    }
    return out;
  }

 private:
  static Timecode MakeTimecode(const otio::Timeline& inTimeline) {
    const std::string fcm = MetadataText(CmxMetadata(inTimeline.metadata), "fcm");
    const bool drop = fcm.find("DROP") != std::string::npos && fcm.find("NON") == std::string::npos;
    try {
      return Timecode(inTimeline.rate.Value(), drop);
    } catch (const std::invalid_argument& e) {
      Fail(drop ? "$.metadata.cmx_3600.fcm" : "$", e.what());
    }
  }

  std::string Text(int64_t inFrames, const std::string& inPath, const char* inWhat) const {
    std::string text;
    if (!mTimecode.Format(inFrames, text)) {
      Fail(inPath, std::string(inWhat) + (inFrames < 0 ? " falls before 00:00:00:00" : " falls beyond 24 hours") +
                       ", which an EDL timecode cannot hold");
    }
    return text;
  }

  // V for the video track; A (for A1), A2, A3... for audio tracks, by
  // their names when they are named so, else by their order.
  void AssignChannels() {
    size_t video = 0, audio = 0;
    mChannels.resize(mTimeline.tracks.size());
    for (size_t t = 0; t < mTimeline.tracks.size(); ++t) {
      const otio::Track& track = mTimeline.tracks[t];
      std::string channel;
      if (!track.audio) {
        if (++video > 1) Fail(TrackPath(t), "an EDL holds one video track; this timeline has more");
        channel = "V";
      } else {
        ++audio;
        const std::string& name = track.name;
        const bool numbered = name.size() >= 2 && name.size() <= 4 && name[0] == 'A' &&
                              std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                              name[1] != '0';
        channel = numbered ? name : "A" + std::to_string(audio);
        if (channel == "A1") channel = "A";
      }
      for (size_t other = 0; other < t; ++other) {
        if (mChannels[other] == channel) {
          Fail(TrackPath(t), "two tracks would both be channel " + channel + " of the EDL");
        }
      }
      mChannels[t] = channel;
    }
  }

  // The reel a clip's events name: the one it came from, else black or
  // bars for generated media, else AX (an unknown source). At most 8
  // characters, no spaces.
  static std::string ReelOf(const Item& inClip) {
    std::string reel = MetadataText(CmxMetadata(inClip.metadata), "reel");
    if (reel.empty() && inClip.reference.kind == RefKind::kGenerator) {
      if (inClip.reference.generatorKind == "black") reel = "BL";
      if (inClip.reference.generatorKind == "SMPTEBars") reel = "BARS";
    }
    if (reel.empty()) reel = "AX";
    for (char& c : reel) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) c = '_';
    }
    if (reel.size() > 8) {
      // Never cut through a UTF-8 sequence.
      size_t cut = 8;
      while (cut > 0 && (static_cast<unsigned char>(reel[cut]) & 0xC0) == 0x80) --cut;
      reel.erase(cut);
    }
    return reel;
  }

  // The source out point: as the list said when the clip came from one
  // and is unchanged since, else from the speed.
  int64_t SourceOut(const Item& inClip, const std::string& inPath) const {
    if (const Json* cmx = CmxMetadata(inClip.metadata)) {
      if (auto it = cmx->find("original_timecode"); it != cmx->end() && it->is_object()) {
        auto text = [&](const char* inKey) {
          auto value = it->find(inKey);
          return value != it->end() && value->is_string() ? value->get<std::string>() : std::string();
        };
        int64_t in, out, recordIn, recordOut;
        if (mTimecode.Parse(text("source_tc_in"), in) && mTimecode.Parse(text("source_tc_out"), out) &&
            mTimecode.Parse(text("record_tc_in"), recordIn) && mTimecode.Parse(text("record_tc_out"), recordOut) &&
            in == inClip.sourceStart && recordOut - recordIn == inClip.duration && out >= in) {
          return out;
        }
      }
    }
    if (SpeedOf(inClip) == nullptr) return inClip.sourceStart + inClip.duration;
    if (WritesAsFreeze(inClip)) return inClip.sourceStart + 1;
    const double frames = std::fabs(SpeedOf(inClip)->timeScalar) * static_cast<double>(inClip.duration);
    if (!(frames < 1e12)) Fail(inPath + ".effects[0]", "the speed change is too large for an EDL");
    return inClip.sourceStart + static_cast<int64_t>(std::llround(frames));
  }

  // A speed the list's one decimal shows as 0.0 is a freeze frame, as a
  // reader of the list will take it.
  bool WritesAsFreeze(const Item& inClip) const {
    const otio::Effect* speed = SpeedOf(inClip);
    return speed != nullptr && (speed->kind == otio::Effect::Kind::kFreezeFrame ||
                                !(std::fabs(speed->timeScalar * mTimeline.rate.Value()) >= 0.05));
  }

  static std::string Signature(const Item& inClip) {
    const otio::Effect* speed = SpeedOf(inClip);
    std::string signature = inClip.name + '\x1f' +
                            (inClip.metadata.empty() ? std::string("{}") : inClip.metadata.dump()) + '\x1f' +
                            inClip.reference.targetUrl + '\x1f' + inClip.reference.generatorKind + '\x1f' +
                            std::to_string(static_cast<int>(inClip.reference.kind)) + '\x1f' +
                            (speed == nullptr ? std::string("-") : std::to_string(static_cast<int>(speed->kind))) +
                            '\x1f' + Decimal(speed == nullptr ? 1.0 : speed->timeScalar);
    for (const otio::Marker& marker : inClip.markers) {
      signature += '\x1f' + marker.name + '\x1e' + marker.color + '\x1e' + std::to_string(marker.start) + '\x1e' +
                   (marker.metadata.empty() ? std::string("{}") : marker.metadata.dump());
    }
    return signature;
  }

  // A disabled track writes no event, and a disabled clip none of its own:
  // the list leaves its record time empty, as for a gap (what the timeline
  // plays there), as OpenTimelineIO's writer does.
  void CollectTrack(size_t inTrack, int64_t inStart) {
    if (!mTimeline.tracks[inTrack].enabled) return;
    const std::vector<Item>& items = mTimeline.tracks[inTrack].items;
    int64_t position = inStart;
    const Item* pending = nullptr;
    size_t pendingAt = 0;
    // The event of the item just before, if that was a clip (an index: the
    // list grows).
    size_t previous = kNone;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const std::string path = ItemPath(inTrack, i);
      if (item.kind == ItemKind::kGap || (item.kind == ItemKind::kClip && !item.enabled)) {
        if (pending != nullptr) {
          Fail(ItemPath(inTrack, pendingAt), item.kind == ItemKind::kGap
                                                 ? "a transition must lead into a clip, not a gap"
                                                 : "a transition must lead into a clip, not a disabled one");
        }
        position += item.duration;
        previous = kNone;
        continue;
      }
      if (item.kind == ItemKind::kTransition) {
        if (pending != nullptr) Fail(path, "two transitions in a row cannot be written to an EDL");
        if (i == 0) Fail(path, "a transition at the start of a track cannot be written to an EDL");
        if (item.transitionType != "SMPTE_Dissolve" && item.transitionType != "SMPTE_Wipe") {
          Fail(path + ".transition_type", "a \"" + item.transitionType +
                                              "\" transition cannot be written to an EDL (only SMPTE_Dissolve and "
                                              "SMPTE_Wipe)");
        }
        if (previous != kNone) {
          // The outgoing clip ends where the transition starts.
          if (item.inOffset > mEvents[previous].recordOut - mEvents[previous].recordIn) {
            Fail(path + ".in_offset", "the transition starts before the clip it leaves");
          }
          mEvents[previous].recordOut -= item.inOffset;
          mEvents[previous].sourceOut -= item.inOffset;
        } else if (item.inOffset > 0) {
          if (item.inOffset > items[i - 1].duration) Fail(path + ".in_offset", "the transition starts before the gap");
        }
        pending = &item;
        pendingAt = i;
        continue;
      }
      Event event;
      event.track = inTrack;
      event.channels = mChannels[inTrack];
      event.clip = &item;
      event.path = path;
      event.reel = ReelOf(item);
      event.recordIn = position;
      event.recordOut = position + item.duration;
      event.sourceIn = item.sourceStart;
      event.sourceOut = SourceOut(item, path);
      if (pending != nullptr) {
        // The incoming clip starts where the transition does.
        event.transition = pending;
        event.transitionPath = ItemPath(inTrack, pendingAt);
        event.recordIn -= pending->inOffset;
        event.sourceIn -= pending->inOffset;
        if (event.sourceIn < 0) Fail(path + ".source_range", "the transition starts before the clip's source");
        if (previous != kNone) {
          event.fromReel = mEvents[previous].reel;
          event.fromSource = mEvents[previous].sourceOut;
          event.fromClip = mEvents[previous].clip;
        } else {
          event.fromReel = "BL";
        }
        pending = nullptr;
      } else {
        event.signature = Signature(item);
      }
      position += item.duration;
      mEvents.push_back(std::move(event));
      previous = mEvents.size() - 1;
    }
    if (pending != nullptr) Fail(ItemPath(inTrack, pendingAt), "a transition at the end of a track cannot be written");
  }

  // Cuts that put the same source on V, A1 and A2 at the same time are one
  // event with a combined channel set, as the list they came from had it.
  void MergeChannels() {
    // The cuts that may share an event, by what they must have alike, and
    // within that by channel: each list in record order. Every event
    // before the one at hand is taken, so what these lists hold comes after
    // it.
    auto keyOf = [](const Event& inEvent) {
      return std::to_string(inEvent.recordIn) + ' ' + std::to_string(inEvent.recordOut) + ' ' +
             std::to_string(inEvent.sourceIn) + ' ' + std::to_string(inEvent.sourceOut) + ' ' + inEvent.reel + '\x1d' +
             inEvent.signature;
    };
    auto slotOf = [](const std::string& inChannels) { return inChannels == "V" ? 0 : inChannels == "A" ? 1 : 2; };
    std::unordered_map<std::string, std::array<std::deque<size_t>, 3>> candidates;
    std::vector<std::string> keys(mEvents.size());
    for (size_t i = 0; i < mEvents.size(); ++i) {
      const Event& event = mEvents[i];
      if (event.transition != nullptr || (event.channels != "V" && event.channels != "A" && event.channels != "A2")) {
        continue;
      }
      keys[i] = keyOf(event);
      candidates[keys[i]][slotOf(event.channels)].push_back(i);
    }
    std::vector<Event> merged;
    merged.reserve(mEvents.size());
    std::vector<bool> taken(mEvents.size(), false);
    for (size_t i = 0; i < mEvents.size(); ++i) {
      if (taken[i]) continue;
      Event event = mEvents[i];
      taken[i] = true;
      if (!keys[i].empty()) {
        std::array<std::deque<size_t>, 3>& slots = candidates[keys[i]];
        const int own = slotOf(event.channels);
        slots[own].pop_front();  // this event
        bool present[3] = {false, false, false};
        present[own] = true;
        for (int slot = 0; slot < 3; ++slot) {
          if (slot == own || slots[slot].empty()) continue;
          taken[slots[slot].front()] = true;
          slots[slot].pop_front();
          present[slot] = true;
        }
        const bool v = present[0], a1 = present[1], a2 = present[2];
        event.channels = v && a1 && a2 ? "AA/V" : v && a1 ? "B" : v && a2 ? "A2/V" : a1 && a2 ? "AA" : event.channels;
      }
      merged.push_back(std::move(event));
    }
    mEvents = std::move(merged);
  }

  void EventLine(size_t inNumber, const std::string& inReel, const std::string& inChannels, const std::string& inType,
                 int64_t inSourceIn, int64_t inSourceOut, int64_t inRecordIn, int64_t inRecordOut,
                 const std::string& inPath, std::string& ioOut) const {
    char head[96];
    std::snprintf(head, sizeof head, "%03zu  %-8s %-5s %-8s ", inNumber, inReel.c_str(), inChannels.c_str(),
                  inType.c_str());
    ioOut += head;
    ioOut += Text(inSourceIn, inPath + ".source_range", "the source in point");
    ioOut += ' ';
    ioOut += Text(inSourceOut, inPath + ".source_range", "the source out point");
    ioOut += ' ';
    ioOut += Text(inRecordIn, inPath, "the record in point");
    ioOut += ' ';
    ioOut += Text(inRecordOut, inPath, "the record out point");
    ioOut += '\n';
  }

  void WriteEvent(const Event& inEvent, size_t inNumber, std::string& ioOut) const {
    const Item& clip = *inEvent.clip;
    if (inEvent.transition != nullptr) {
      const Item& transition = *inEvent.transition;
      std::string code = "D";
      if (transition.transitionType == "SMPTE_Wipe") {
        code = MetadataText(CmxMetadata(transition.metadata), "transition");
        const bool wipeCode = code.size() == 4 && code[0] == 'W' &&
                              std::all_of(code.begin() + 1, code.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!wipeCode) code = "W001";
      }
      const int64_t frames = transition.inOffset + transition.outOffset;
      if (frames > 999)
        Fail(inEvent.transitionPath, "a transition of more than 999 frames cannot be written to an EDL");
      char type[16];
      std::snprintf(type, sizeof type, "%s %03d", code.c_str(), static_cast<int>(frames));
      EventLine(inNumber, inEvent.fromReel, inEvent.channels, "C", inEvent.fromSource, inEvent.fromSource,
                inEvent.recordIn, inEvent.recordIn, inEvent.transitionPath, ioOut);
      EventLine(inNumber, inEvent.reel, inEvent.channels, type, inEvent.sourceIn, inEvent.sourceOut, inEvent.recordIn,
                inEvent.recordOut, inEvent.path, ioOut);
    } else {
      EventLine(inNumber, inEvent.reel, inEvent.channels, "C", inEvent.sourceIn, inEvent.sourceOut, inEvent.recordIn,
                inEvent.recordOut, inEvent.path, ioOut);
    }
    if (const otio::Effect* effect = SpeedOf(clip)) {
      const std::string speed =
          PaddedDecimal(WritesAsFreeze(clip) ? 0.0 : effect->timeScalar * mTimeline.rate.Value(), 5);
      char line[160];
      std::snprintf(line, sizeof line, "M2   %-8s       %s                ", inEvent.reel.c_str(), speed.c_str());
      ioOut += line;
      ioOut += Text(inEvent.sourceIn, inEvent.path + ".source_range", "the source in point");
      ioOut += '\n';
    }
    const bool freeze = WritesAsFreeze(clip);
    const std::string line = OneLine(clip.name);
    const std::string name = line.empty() ? line : line + (freeze ? " FF" : "");
    const bool ownName = !line.empty() && !NamedByNumber(clip, NumberText(inNumber));
    if (inEvent.transition != nullptr) {
      auto from = inEvent.fromClip != nullptr ? mNumbers.find(inEvent.fromClip) : mNumbers.end();
      const std::string fromName = from != mNumbers.end() ? OneLine(inEvent.fromClip->name) : std::string();
      if (!fromName.empty() && !NamedByNumber(*inEvent.fromClip, from->second)) {
        ioOut += "* FROM CLIP NAME:  " + fromName + "\n";
      }
      if (ownName) ioOut += "* TO CLIP NAME:  " + name + "\n";
    } else if (ownName) {
      ioOut += "* FROM CLIP NAME:  " + name + "\n";
    }
    if (clip.reference.kind == RefKind::kExternal && !OneLine(clip.reference.targetUrl).empty()) {
      ioOut += "* FROM CLIP: " + OneLine(clip.reference.targetUrl) + "\n";
    }
    for (size_t m = 0; m < clip.markers.size(); ++m) {
      const otio::Marker& marker = clip.markers[m];
      std::string color = MetadataText(CmxMetadata(marker.metadata), "color");
      std::string upper = color;
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      // The list's own word when it still says the same, else the colour.
      if (color.empty() || (upper != marker.color && marker.color != "RED") ||
          color.find_first_of(" \t") != std::string::npos) {
        color = marker.color.empty() ? "RED" : marker.color;
      }
      char padded[64];
      std::snprintf(padded, sizeof padded, "%-7s", OneLine(color).c_str());
      ioOut += "* LOC: " +
               Text(marker.start, inEvent.path + ".markers[" + std::to_string(m) + "].marked_range", "the marker") +
               " " + padded + " " + OneLine(marker.name) + "\n";
    }
    auto cdl = clip.metadata.find("cdl");
    if (cdl != clip.metadata.end() && cdl->is_object()) WriteCdl(*cdl, inEvent.path, ioOut);
    if (const Json* cmx = CmxMetadata(clip.metadata)) {
      if (auto it = cmx->find("comments"); it != cmx->end() && it->is_array()) {
        for (const Json& comment : *it) {
          if (comment.is_string()) AddEventComment(comment.get<std::string>(), ioOut);
        }
      }
    }
    if (freeze) ioOut += "* * FREEZE FRAME\n";
  }

  // Whether inText starts as the note inIdentifier would: the identifier,
  // then ':', a space or the end.
  static bool StartsAsNote(const std::string& inText, const std::string& inIdentifier) {
    if (inText.compare(0, inIdentifier.size(), inIdentifier) != 0) return false;
    return inText.size() == inIdentifier.size() || inText[inIdentifier.size()] == ':' ||
           inText[inIdentifier.size()] == ' ';
  }

  // An event's comment. One that reads as a note (a clip name, media, a
  // colour decision, a locator, a freeze frame) would become that note when
  // read back, or stand in for the writer's own: a second '*' keeps it a
  // comment, as a reader takes only "* NOTE" and "*NOTE" for notes.
  static void AddEventComment(const std::string& inText, std::string& ioOut) {
    const std::string text = OneLine(inText);
    if (text.empty()) return;
    bool note = false;
    for (const char* identifier :
         {"FROM CLIP NAME", "TO CLIP NAME", "FROM CLIP", "FROM FILE", "ASC_SOP", "ASC_SAT", "LOC", "* FREEZE FRAME"}) {
      note = note || StartsAsNote(text, identifier);
    }
    ioOut += (note ? "** " : "* ") + text + "\n";
  }

  // A comment as a note line; one that would be empty is no line at all.
  static void AddComment(const std::string& inText, std::string& ioOut) {
    const std::string text = OneLine(inText);
    if (!text.empty()) ioOut += "* " + text + "\n";
  }

  static void WriteCdl(const Json& inCdl, const std::string& inPath, std::string& ioOut) {
    auto sop = inCdl.find("asc_sop");
    if (sop != inCdl.end() && sop->is_object()) {
      ioOut += "* ASC_SOP ";
      for (const char* part : {"slope", "offset", "power"}) {
        auto values = sop->find(part);
        if (values == sop->end() || !values->is_array() || values->size() != 3 ||
            !std::all_of(values->begin(), values->end(), [](const Json& v) { return v.is_number(); })) {
          Fail(inPath + ".metadata.cdl.asc_sop." + part, "expected three numbers");
        }
        ioOut += "(" + Decimal((*values)[0].get<double>()) + " " + Decimal((*values)[1].get<double>()) + " " +
                 Decimal((*values)[2].get<double>()) + ")";
      }
      ioOut += "\n";
    }
    auto sat = inCdl.find("asc_sat");
    if (sat != inCdl.end()) {
      if (!sat->is_number()) Fail(inPath + ".metadata.cdl.asc_sat", "expected a number");
      ioOut += "* ASC_SAT " + Decimal(sat->get<double>()) + "\n";
    }
  }

  static std::string NumberText(size_t inNumber) {
    char text[32];
    std::snprintf(text, sizeof text, "%03zu", inNumber);
    return text;
  }

  // A clip whose name is the one a reader gives a clip without a name note
  // (its media file's name, else its event's number) needs no note.
  bool NamedByNumber(const Item& inClip, const std::string& inNumber) const {
    const std::string reel = ReelOf(inClip);
    const std::string url = OneLine(inClip.reference.targetUrl);
    if (inClip.reference.kind != RefKind::kExternal || url.empty() || reel == "BL" || reel == "BLACK" ||
        reel == "BARS") {
      return inClip.name == inNumber;
    }
    std::string base = url.substr(url.find_last_of("/\\") + 1);
    if (size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
    // A freeze frame's note takes " FF" off that name too.
    if (WritesAsFreeze(inClip) && base.size() > 3 && base.compare(base.size() - 3, 3, " FF") == 0) {
      base.erase(base.size() - 3);
    }
    return inClip.name == base;
  }

  const otio::Timeline& mTimeline;
  Timecode mTimecode;
  std::map<const Item*, std::string> mNumbers;  // the events written so far
  std::vector<std::string> mChannels;
  std::vector<Event> mEvents;
};

}  // namespace

std::string EdlWriter::Write(const otio::Timeline& inTimeline) { return ListWriter(inTimeline).Write(); }

}  // namespace cmx3600
